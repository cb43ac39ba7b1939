{-# LANGUAGE TemplateHaskell #-}
module Th where

import Dep (answer)
import Language.Haskell.TH (integerL, litE)

-- The splice runs Dep's code at compile time.
x :: Int
x = $(litE (integerL (fromIntegral (answer + 1))))
