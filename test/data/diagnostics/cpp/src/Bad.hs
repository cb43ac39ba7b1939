module Bad (bad) where

import Cpp.Exports (always)

bad :: Bool
bad = always
  where
    unused = ()
