A literate module: only the bird-marked lines are code.

> module LitOutline where

Some prose between the blocks.

> data Colour = Red | Green
>
> class Paint a where
>   paint :: a -> Colour

> brush :: Int
> brush = 3
