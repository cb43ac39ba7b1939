module Lib where

lib :: Int
lib = 1
