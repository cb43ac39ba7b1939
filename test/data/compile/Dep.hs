module Dep (answer) where

answer :: Int
answer = 41
