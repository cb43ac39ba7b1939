{-# LANGUAGE TemplateHaskell #-}
module Th where

import Language.Haskell.TH (integerL, litE)
import Mid (answer)

-- The splice runs Base's code, two imports away.
x :: Int
x = $(litE (integerL (fromIntegral (answer + 1))))
