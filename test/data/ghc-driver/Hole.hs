module Hole where

hole :: [Int] -> Int
hole = _
