module Data.Foo.Internal (secret) where

secret :: Int
secret = 5
