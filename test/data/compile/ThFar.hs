{-# LANGUAGE TemplateHaskell #-}
module ThFar where

import Language.Haskell.TH (integerL, litE)
import ReDep (answer)

-- The splice runs Dep's code, two imports away.
x :: Int
x = $(litE (integerL (fromIntegral (answer + 1))))
