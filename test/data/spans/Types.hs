module Types where

-- | A point.
data P = P Int Int

newtype Box a = Box { unBox :: a }

data Pair a b = Pair a b

class Shape s where
  -- | The area of a shape.
  area :: s -> Int

instance Shape P where
  area (P x y) = x * y
