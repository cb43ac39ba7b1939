module A (area) where

import Data.List (sort)

area :: Int -> Int -> Int
area w h = w * h
