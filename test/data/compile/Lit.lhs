A literate module: only the bird-track lines are code.

> module Lit where

Some prose between the code.

> x :: Int
> x = True
