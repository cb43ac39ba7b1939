A literate module in bird style.

> module Literate where

> -- | Doubles.
> double :: Int -> Int
> double n = n * 2

Prose between code blocks.

> triple	n = n * 3
