module NotWrong where

w :: Int
w = 1
