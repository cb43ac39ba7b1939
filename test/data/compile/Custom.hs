module Custom where

y :: Int
x = 1
