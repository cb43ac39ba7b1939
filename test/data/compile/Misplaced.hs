-- A Haddock comment where none may stand, with no -haddock of its own.
module Misplaced where

f :: Int
f = let -- | misplaced
        x = 1 in x
