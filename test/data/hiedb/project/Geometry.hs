-- Uses of Shapes from another module, and names that need escaping in a
-- workspace-symbol search.
module Geometry where

import Shapes

totalArea :: [Shape] -> Double
totalArea = sum . map area

bigger :: Shape -> Shape -> Shape
bigger a b = if area a >= area b then a else b

go :: Int -> Int
go = (+ 1)

go' :: Int -> Int
go' = go . go

a_b :: Int
a_b = 1

aXb :: Int
aXb = 2

(%%) :: Int -> Int -> Int
(%%) = mod

(<+>) :: Int -> Int -> Int
(<+>) = (+)
