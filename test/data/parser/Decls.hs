{-# LANGUAGE GADTs, TypeFamilies, PatternSynonyms, KindSignatures, FunctionalDependencies #-}
{-# LANGUAGE DefaultSignatures, StandaloneKindSignatures, DerivingStrategies #-}
{-# LANGUAGE StandaloneDeriving, TypeOperators, ForeignFunctionInterface #-}
-- | Every declaration form the model knows.
module Decls (T (..), N (..), type (:+:), Container (..), hsFun, main) where

import Data.Kind (Type)
import qualified Data.List as L
import Data.Maybe hiding (fromJust)

-- | A synonym.
type Syn a = [a]

data T a
  = A -- ^ nothing
  | B Int a
  | C { x, y :: Int -- ^ coordinates
      , z :: Bool
      }
  deriving (Eq)

newtype N = N { unN :: Int } deriving stock (Show, Eq)

data a :+: b = a :+: b | Int `Inf` Bool

data G a where
  G1, G2 :: Int -> G Int
  G3 :: { gf :: Int } -> G Bool

class Eq a => Container f a | f -> a where
  type Elem f
  data Fam f
  empty :: f a
  default empty :: Monoid (f a) => f a
  empty = mempty
  foo, bar :: f a -> f a
  infixr 5 `foo`

instance Show a => Show (T a) where
  show _ = ""

type family F a b where
  F Int b = b

type family Open a :: Type
type instance Open Int = Bool

data family DF a
data instance DF Int = DFI Int
newtype instance DF Bool = DFB Bool

foreign import ccall unsafe "math.h sin" c_sin :: Double -> Double
foreign export ccall hsFun :: Int -> Int

deriving instance Ord N

pattern P :: Int -> Maybe Int
pattern P v = Just v

pattern Q :: Int -> Maybe Int
pattern Q {qx} <- Just qx where Q qx = Just qx

type K :: Type -> Type
data K a = K0

{-# INLINE hsFun #-}
hsFun :: Int -> Int
hsFun n = go n
  where
    go 0 = 0
    go k = k + helper k
      where helper = (* 2)

main = do
  let answer = 1 :: Int
  print (answer <+> 2, 3 `op` 4, αβ, tabbed, w2, L.sort [p])

x1 <+> y1 = x1 + y1
infixl 6 <+>
a `op` _ = a
(p, Just q) = (1 :: Int, Just 'q')
αβ = 1 :: Int
w1 = 1	+ 2 ; w2 = w1 	-- tabs before and inside
tabbed	= 2
