module B (helper) where

helper :: Bool
helper = True
