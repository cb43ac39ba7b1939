module Opt.Cpp (flag) where

flag :: Int
flag = 0
