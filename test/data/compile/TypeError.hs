module TypeError where

x :: Int
x = True
