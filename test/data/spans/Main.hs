module Main where

import Data.List
import Lib
import Types

main :: IO ()
main = do
  let n = f 3
      m = n + n
  print (m, total points, sort [n])
