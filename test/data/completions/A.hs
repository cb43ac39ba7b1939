module A (helper) where

helper :: Int
helper = 1
