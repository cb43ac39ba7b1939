{-# LANGUAGE CPP #-}
module Cpp where

#include "cpp-defs.h"

#ifdef __TESSEL__
value :: Int
value = ANSWER
#else
value :: Int
value = "compiled without the editor's define"
#endif
