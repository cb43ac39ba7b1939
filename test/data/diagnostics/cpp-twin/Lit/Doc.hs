module Lit.Doc (doc) where

doc :: Int
doc = 0
