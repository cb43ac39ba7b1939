module ViaTwo where

import Bottom

two :: Int
two = bottom + 2
