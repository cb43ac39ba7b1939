{-# OPTIONS_GHC -fplugin=NoSuchPlugin #-}
module NoPlugin where

x :: Int
x = 1
