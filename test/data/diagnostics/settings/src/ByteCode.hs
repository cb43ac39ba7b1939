{-# LANGUAGE CPP #-}
#if __GLASGOW_HASKELL__ >= 800
{-# OPTIONS_GHC -fbyte-code #-}
#endif
module ByteCode (count) where

count :: [a] -> Int
count = length
