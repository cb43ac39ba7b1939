module A2 where

import A1

a2 :: Int
a2 = a1 + 1
