-- A dependency whose interface the importer's compile reads.
module Shapes (Shape (..), area, greet) where

data Shape = Circle Double | Square Double

area :: Shape -> Double
area (Circle r) = 3 * r * r
area (Square s) = s * s

greet :: String -> String
greet n = "hello " ++ n
