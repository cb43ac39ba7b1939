module Lib where

import Data.List (sortOn)
import Types

-- | Doubles its argument.
f :: Int -> Int
f x = x * 2

(<+>) :: Int -> Int -> Int
a <+> b = a + b

points :: [P]
points = [P 1 2]

total :: [P] -> Int
total ps = sum (map area ps)

pairs :: Pair P (Pair P P) -> Int
pairs _ = 0

ordered :: Maybe [Int] -> [Int]
ordered = maybe [] (sortOn negate)

described :: Show a => a -> String
described x = show x ++ show x

tabbed :: Int
tabbed =	f 1

wide :: (String, Int)
wide = ("𝄞𝄞", f 2)

twice :: Int
twice = f (f 0)
