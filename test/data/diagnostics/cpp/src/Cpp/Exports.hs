{-# LANGUAGE CPP, Rank2Types #-}
-- The export list itself depends on the preprocessor.
module Cpp.Exports
  ( always
#if MIN_VERSION_base(4,0,0)
  , conditional
#endif
  ) where

always :: Int
always = 1

conditional :: Int
conditional = 2
