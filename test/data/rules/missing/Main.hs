{-# LANGUAGE PackageImports #-}
module Main where

import Data.Mabye
import Data.Map (Map)
import "containers" Data.Set (Set)
import Util

main :: IO ()
main = pure ()
