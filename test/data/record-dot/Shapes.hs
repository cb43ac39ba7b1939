module Shapes (Shape (..)) where

data Shape = Circle { radius :: Double } | Rect { width, height :: Double }
