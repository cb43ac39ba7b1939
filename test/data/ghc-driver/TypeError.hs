module TypeError where

answer :: Int
answer = "forty-two"
