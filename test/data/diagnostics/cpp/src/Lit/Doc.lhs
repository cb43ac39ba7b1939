A literate module: only the bird-tracked lines are Haskell.

> module Lit.Doc (doc) where

The text between the code is prose.

> doc :: String
> doc = "literate"
