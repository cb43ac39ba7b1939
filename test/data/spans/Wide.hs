module Wide where

wide :: String -> String
wide = \q -> "😀😀" ++ q
