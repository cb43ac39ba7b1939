{-# LANGUAGE ImplicitParams, ScopedTypeVariables #-}
-- Where-bound and let-bound locals, guards, case, do, lambdas, implicit parameters.
module Locals where

import qualified Data.Map as Map
import Data.List (sortBy, foldl')
import Data.Ord
import Data.Maybe hiding (fromJust)

summarise :: [Int] -> (Int, Int)
summarise xs = (total, count)
  where
    total = foldl' (+) 0 xs
    count = go xs 0
      where
        go [] n = n
        go (_ : ys) n = go ys (n + 1)

classify :: Int -> String
classify n
  | n < 0 = "negative"
  | n == 0 = let z = "zero" in z
  | otherwise = case n `mod` 2 of
      0 -> "even"
      _ -> "odd"

counts :: [String] -> Map.Map String Int
counts = foldr (\w m -> Map.insertWith (+) w 1 m) Map.empty

main' :: IO ()
main' = do
  let ws = ["a", "b", "a"]
  line <- pure (unwords ws)
  print (Map.toList (counts (words line)))
  print (sortBy (comparing negate) [3, 1, 2 :: Int])

scaled :: (?factor :: Int) => Int -> Int
scaled x = x * ?factor

useScaled :: Int
useScaled = let ?factor = 3 in scaled 2

pairUp :: forall a. [a] -> [(a, a)]
pairUp ys = zip ys rest
  where
    rest :: [a]
    rest = drop 1 ys
