{-# LANGUAGE PatternSynonyms, GADTs, TypeFamilies #-}
-- Things of every kind a type environment holds: identifiers, fields,
-- methods, constructors (plain, record, strict, GADT, existential), type
-- constructors, classes, families, a pattern synonym and axioms.
module Things where

newtype Age = Age Int

data Shape a where
  Circle :: Double -> Shape Double
  Boxed :: Show a => a -> Shape a

data Rec = Rec { label :: String, size :: !Int }

data Ex = forall b. Show b => Ex b

class Sized a where
  measure :: a -> Int
  halve :: a -> a

type family Elem c
type instance Elem [e] = e

pattern Zero :: Int
pattern Zero = 0

twice :: (a -> a) -> a -> a
twice g = g . g
