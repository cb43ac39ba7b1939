module ViaOne where

import Bottom

one :: Int
one = bottom + 1
