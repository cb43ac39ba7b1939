module Shapes (Shape (..), area) where

data Shape = Square Int | Line Int

area :: Shape -> Int
area (Square n) = n * n
area (Line _) = 0
