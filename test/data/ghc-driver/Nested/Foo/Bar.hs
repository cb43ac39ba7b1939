module Foo.Bar (bar) where

bar :: Int
bar = 1
