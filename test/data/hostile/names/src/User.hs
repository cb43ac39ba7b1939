module User where

import Wrong

u :: Int
u = w
