module Broken where

good :: Int
good = 1

unclosed x = (x + 1

missingEquals y | y > 0 y

data D = D Int

later :: Int -> Int
later z = z
