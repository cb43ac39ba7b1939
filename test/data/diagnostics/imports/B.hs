module B (y) where

import A (x)

y :: Int
y = x + 1
