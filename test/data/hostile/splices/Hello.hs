{-# LANGUAGE TemplateHaskell #-}
-- A splice that writes to standard output without a final newline.
module Hello where

import Language.Haskell.TH

x :: Int
x = $(runIO (putStr "hello") >> [| 'c' |])
