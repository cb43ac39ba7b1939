module A (x) where

-- The comment the tests edit.
x :: Int
x = 1
