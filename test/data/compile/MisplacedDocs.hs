{-# OPTIONS_GHC -haddock -Winvalid-haddock #-}
-- The same misplaced comment, its header asking for documentation parsing.
module MisplacedDocs where

f :: Int
f = let -- | misplaced
        x = 1 in x
