module Top where

import ViaOne
import ViaTwo

top :: Int
top = one + two
