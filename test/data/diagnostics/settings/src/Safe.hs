{-# LANGUAGE CPP #-}
-- Either branch alone is fine; both at once are "Incompatible Safe Haskell
-- flags".
#if __GLASGOW_HASKELL__ >= 707
{-# LANGUAGE Safe #-}
#else
{-# LANGUAGE Trustworthy #-}
#endif
module Safe (double) where

double :: Int -> Int
double n = n * 2
