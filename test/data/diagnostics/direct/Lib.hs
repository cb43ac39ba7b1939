module Lib (greet) where

-- The comment the tests edit.
greet :: String -> String
greet n = "hello " ++ n
