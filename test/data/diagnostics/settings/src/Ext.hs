{-# LANGUAGE CPP #-}
-- The taken branch's extension is needed; the other's would break the module.
#if MIN_VERSION_base(4,0,0)
{-# LANGUAGE LambdaCase #-}
#else
{-# LANGUAGE NoImplicitPrelude #-}
#endif
module Ext (orZero) where

import Safe (double)

orZero :: Maybe Int -> Int
orZero = \case
  Nothing -> 0
  Just n -> double n
