{-# LANGUAGE TemplateHaskell #-}
-- A splice that writes 20 MB to standard output and 1 MB to its error.
module Flood where

import Language.Haskell.TH
import System.IO

y :: Int
y = $(runIO (putStr (replicate 20000000 'a') >> hPutStr stderr (replicate 1000000 'b')) >> [| True |])
