module B where

import A

double :: Int -> Int
double = area 2
