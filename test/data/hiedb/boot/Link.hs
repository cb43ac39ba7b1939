-- Imports Ring through its boot file.
module Link (next) where

import {-# SOURCE #-} Ring (Ring, size)

next :: Ring -> Int
next r = size r + 1
