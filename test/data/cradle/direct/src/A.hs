module A where

a :: Int
a = 1
