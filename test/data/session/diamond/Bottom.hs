module Bottom where

bottom :: Int
bottom = 0
