module CursorContext (Shape (..), area) where

import Data.Map (insert)
import qualified Data.Set as Set hiding (insert)
import Data.List

data Shape = Circle { radius :: Double } | Square Double

area :: Shape -> Double
area (Circle r) = pi * r * r
area (Square s) = s * (s :: Double)

class Sized a where
  size :: a -> Int
  size _ = 0

instance Show Shape where
  show s = "shape " ++ show (area s)

data Pair = Pair {- 𝔸 -}	Int Bool
