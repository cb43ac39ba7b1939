{-# LANGUAGE DataKinds, GADTs, KindSignatures, PolyKinds, RankNTypes, TypeFamilies,
             TypeOperators, PatternSynonyms, ImplicitParams, ScopedTypeVariables,
             FunctionalDependencies, UnboxedTuples, MagicHash #-}
-- | Declarations that exercise the interface reader and the type printer.
module Shapes
  ( Shape(..)
  , Expr(..)
  , Vec(..)
  , Elem
  , Container(..)
  , Convert(..)
  , Pair
  , (:+:)(..)
  , Proxy'(..)
  , pattern Origin
  , area
  , (<+>)
  , applyAll
  , withLen
  , mapPair
  , firstOf
  , evalExpr
  , unboxed
  , knownLen
  , symbols
  , nums
  , strictSum
  ) where

import Data.Kind (Type)
import GHC.Exts (Int#, (+#))

-- | A plane figure.
data Shape
  = Circle { radius :: Double }        -- ^ centred at the origin
  | Rect { width :: Double, height :: Double }
  deriving (Eq, Show)

-- | Area of a shape.
area :: Shape -> Double
area (Circle r) = pi * r * r
area (Rect w h) = w * h

-- | A combining operator.
(<+>) :: Shape -> Shape -> [Shape]
a <+> b = [a, b]
infixr 5 <+>

data Expr :: Type -> Type where
  Lit  :: Int -> Expr Int
  BoolE :: Bool -> Expr Bool
  If   :: Expr Bool -> Expr a -> Expr a -> Expr a

evalExpr :: Expr a -> a
evalExpr (Lit n) = n
evalExpr (BoolE b) = b
evalExpr (If c t e) = if evalExpr c then evalExpr t else evalExpr e

data Nat = Z | S Nat

data Vec (n :: Nat) a where
  VNil  :: Vec 'Z a
  VCons :: a -> Vec n a -> Vec ('S n) a

type family Elem c :: Type
type instance Elem [e] = e

class Container f where
  type Item f :: Type
  empty :: f
  insert :: Item f -> f -> f
  toL :: f -> [Item f]

class Convert a b | a -> b where
  convert :: a -> b

type Pair a = (a, a)

data a :+: b = L a | R b

data Proxy' (a :: k) = Proxy'

pattern Origin :: Shape
pattern Origin = Circle 0

-- | Applies every function.
applyAll :: (forall x. [x] -> [x]) -> ([Int], [Bool]) -> ([Int], [Bool])
applyAll f (xs, ys) = (f xs, f ys)

withLen :: (?len :: Int) => [a] -> Bool
withLen xs = length xs == ?len

mapPair :: (a -> b) -> Pair a -> Pair b
mapPair f (x, y) = (f x, f y)

firstOf :: forall k (p :: k -> Type) (a :: k). p a -> Proxy' a
firstOf _ = Proxy'

unboxed :: Int# -> (# Int#, Int# #)
unboxed x = (# x, x +# x #)

knownLen :: Proxy' '[ 'True, 'False ] -> Proxy' '(Int, Bool) -> Int
knownLen _ _ = 2

symbols :: Proxy' "hello" -> Proxy' 42 -> ()
symbols _ _ = ()

nums :: (Num a, Ord a, Show a, Read a, Enum a, Bounded a, Integral a) => a -> a -> a -> (a, a, a, String)
nums x y z = (x, y, z, show x)

-- | Sums strictly.
strictSum
  :: [Int]  -- ^ the numbers
  -> Int    -- ^ where to start
  -> Int
strictSum xs s = foldr (+) s xs
