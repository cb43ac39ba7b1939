module Cpp.Included (answer) where

answer :: Bool
answer = True
