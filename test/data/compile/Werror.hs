{-# OPTIONS_GHC -Wall -Werror #-}
module Werror where

import Data.List

f :: Int
f = 1
