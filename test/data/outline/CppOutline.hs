{-# LANGUAGE CPP #-}
module CppOutline where

#if __GLASGOW_HASKELL__ >= 900
newer :: Int
newer = 1
#else
older :: Int
older = 0
#endif

data Shape = Circle Double | Square { side :: Double }

area :: Shape -> Double
area (Circle r) = 3 * r * r
area (Square s) = s * s
