{-# OPTIONS_GHC -Wincomplete-patterns -Wunused-local-binds #-}
module Phases where

-- The desugarer's warning, then the renamer's.
f :: Maybe Int -> Int
f (Just x) = x

g :: Int -> Int
g x = let y = x in x
