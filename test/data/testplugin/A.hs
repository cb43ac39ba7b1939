module A (a) where

-- A comment.
a :: Int
a = 1
