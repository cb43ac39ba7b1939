A literate module.

> module Lit where

> lit :: Int
> lit = 1
