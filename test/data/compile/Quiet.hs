{-# OPTIONS_GHC -w #-}
module Quiet where

import Data.List

x :: Int
x = True
