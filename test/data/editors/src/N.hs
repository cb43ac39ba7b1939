{-# LANGUAGE CPP #-}
#include "common.h"
module N where

x :: Int
x = FOO

y :: Int
y = x + 1

z :: Int
z = y
