{-# LANGUAGE CPP #-}
module Cpp where

#if MIN_VERSION_base(4,0,0)
-- | Present on every base.
newer :: Int
newer = 1
#else
older :: Int
older = 0
#endif

#define UNUSED 1
after = newer
