module Helper (helper, foo) where

helper :: Int
helper = 1

foo :: Int
foo = 2
