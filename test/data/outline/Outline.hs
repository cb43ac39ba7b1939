{-# LANGUAGE GADTs, TypeFamilies, PatternSynonyms #-}
{-# LANGUAGE ImportQualifiedPost, DefaultSignatures #-}
-- | Every declaration form the outline knows.
module Outline
  ( R (..)
  , G (..)
  ) where

import qualified Data.Map as M
import Data.List qualified as L
import Data.Char (toUpper)

data R = R { rx, ry :: Int, rz :: Bool }

data G a where
  A, B :: Int -> G Int
  C :: { gf :: a } -> G a

class Container f where
  empty, full :: f a -> f a
  default empty :: f a -> f a
  empty = id
  infixl 6 `grow`
  grow :: f a -> Int -> f a

instance Show {- odd -} R where
  show _ = "R"

type family Open a
type family Closed a where
  Closed Int = Bool
  Closed a = a

data family DF a
data instance DF Int = DFInt Int

type instance Open Int = Char

foreign import ccall "sin" c_sin :: Double -> Double
foreign export ccall doubled :: Int -> Int

doubled :: Int -> Int
doubled x = x * 2

(p, q) = (M.size M.empty, L.sort [toUpper 'q'])

(<+>) :: Int -> Int -> Int
x <+> y = x + y
infixl 6 <+>

pattern Zero :: Int
pattern Zero = 0

data E = E1 {- 😀	-} | E2
wide = "😀"	++ "x"
