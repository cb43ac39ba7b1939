module Other (foo, bar) where

foo :: Int
foo = 3

bar :: Int
bar = 4
