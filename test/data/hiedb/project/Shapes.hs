-- Shapes for the index tests: a data type with record fields, a class with
-- an instance, a partly exported type and an unexported helper.
module Shapes
  ( Shape(..)
  , area
  , Named(..)
  , Colour(Red)
  , origin
  ) where

data Shape = Circle Double | Rect { width :: Double, height :: Double }

data Colour = Red | Green

class Named a where
  nameOf :: a -> String

instance Named Shape where
  nameOf (Circle _) = "circle"
  nameOf Rect{} = "rect"

area :: Shape -> Double
area (Circle r) = 3 * square r
area (Rect w h) = w * h

square :: Double -> Double
square x = x * x

origin :: Shape
origin = Circle 0
