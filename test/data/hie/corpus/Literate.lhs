A literate module: only the bird-tracked lines are code.

> module Literate (greet) where

Some prose between the code blocks.

> greet :: String -> String
> greet who = "hello, " ++ who
