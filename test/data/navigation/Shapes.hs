{-# LANGUAGE TypeFamilies #-}
module Shapes (Shape (..), Container (..), area, perimeter, origin, origin') where

-- | A shape: what it is called and how many sides it has.
data Shape = Shape
  { shapeName :: String -- ^ What it is called.
  , sides :: Int -- ^ How many sides.
  }

-- | Things that hold elements.
class Container f where
  -- | What the container holds.
  type Elem f
  empty :: f
  insert :: Elem f -> f -> f

instance Container [a] where
  type Elem [a] = a
  empty = []
  insert = (:)

-- | The area of a shape.
area :: Shape -> Int
area s = sides s * 2

perimeter :: Shape -> Int
perimeter s = twice (sides s)
  where
	twice n = n + n

origin :: Shape
origin = Shape "点" 0

origin' :: Shape
origin' = origin { sides = 1 }
