module Main (main) where

import Imp (size)

main :: IO ()
main = print size
