module Base (answer) where

answer :: Int
answer = 41
