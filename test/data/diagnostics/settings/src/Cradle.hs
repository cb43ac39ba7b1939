{-# LANGUAGE CPP #-}
-- FROM_CRADLE comes from the cradle's -D flag.
#ifdef FROM_CRADLE
{-# OPTIONS_GHC -Wno-unused-imports #-}
#else
{-# OPTIONS_GHC -Werror -Wno-missing-signatures #-}
#endif
#if 0
{-# OPTIONS_GHC -w #-}
#endif
module Cradle where

import Data.List (sort)

unsigned = 'c'

shadow :: Int -> Int
shadow x = let x = 2 in x
