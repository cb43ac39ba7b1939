module B where

import {-# SOURCE #-} A (T)

data U = U T
