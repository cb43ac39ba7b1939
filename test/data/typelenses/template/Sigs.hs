{-# LANGUAGE PatternSynonyms #-}
module Sigs (f, (<+>), pattern P, p, long) where

import qualified Data.Map as Map

f x = x + (1 :: Int)

a <+> b = a ++ b

g key m = Map.findWithDefault (0 :: Int) key m

(p, q) = (1 :: Int, "q")

pattern P x y = (x, y)

long fn a b c d e h i j = fn (show a) (show b) c d e h i j

k :: Int
k = 3
u	>< v = u * v + (0 :: Integer)
