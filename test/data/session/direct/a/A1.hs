module A1 where

a1 :: Int
a1 = 1
