module B1 where

b1 :: Int
b1 = 2
