{-# OPTIONS_GHC -cpp #-}
module Opt.Cpp (flag) where

flag :: Bool
#ifdef __GLASGOW_HASKELL__
flag = True
#else
flag = False
#endif
