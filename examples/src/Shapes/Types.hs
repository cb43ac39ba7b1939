-- The shapes the example works with.
module Shapes.Types (Shape (..)) where

data Shape
  = Circle Double
  | Rect Double Double
  deriving (Show, Eq)
