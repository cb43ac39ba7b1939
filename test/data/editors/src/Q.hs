{-# LANGUAGE CPP #-}
#include "common.h"
module Q where

import qualified Data.List as L
import N

-- | Twice as much.
twice :: Int -> Int
twice v = v * BAR

opts :: Int
opts = twice z
