{-# LANGUAGE CPP #-}
-- CPP: conditionals, a macro and an included file.
module Cpp where

#include "cpp-include.h"

#define TWICE(x) ((x) + (x))

#if __GLASGOW_HASKELL__ >= 900
modern :: Bool
modern = True
#else
modern :: Bool
modern = False
#endif

twice :: Int -> Int
twice n = TWICE(n) + fromInclude
