{-# LANGUAGE CPP #-}
#include "defs.h"
module Cpp.Included (answer) where

#if ANSWER > 0
import Data.Char (isDigit)
#endif

answer :: Int
answer = if all isDigit (show (ANSWER :: Int)) then ANSWER else 0
