-- Areas and perimeters of shapes.
module Shapes.Area (area, perimeter) where

import Data.List (sortOn)
import Shapes.Types

area :: Shape -> Double
area (Circle r) = pi * r * r
area (Rect w h) = w * h

perimeter :: Shape -> Double
perimeter (Circle r) = 2 * pi * r
perimeter (Rect w h) = 2 * (w + h)
