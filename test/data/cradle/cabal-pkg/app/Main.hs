module Main (main) where

import Lib (answer)

main :: IO ()
main = print answer
