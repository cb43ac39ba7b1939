module B (b) where

import A (a)

-- The comment the test edits.
b :: Int
b = a + 1
