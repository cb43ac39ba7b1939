{-# LANGUAGE CPP #-}
module CppBroken where

#if 1
x :: Int
x = 1
