module Both where

import No.Such.Module

z = let in in 3
