{-# LANGUAGE CPP #-}
module Includes where

#include "answer.h"

answer :: Int
#ifdef FROM_FLAGS
answer = ANSWER
#else
answer = 0
#endif
