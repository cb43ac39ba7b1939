module Later (Shape (..), later) where

data Shape = Circle Double

later :: Int
later = 2
