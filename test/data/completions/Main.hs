module Main (main) where

import A
import B
import Data.Char (isDigit)
import Data.List (sortOn)
import qualified Data.Map as M

isDigit :: Char -> Bool
isDigit c = c == '0'

zq1, zq2, zq3, zq4, zq5, zq6, zq7, zq8, zq9, zq10, zq11, zq12 :: Int
zq1 = 1
zq2 = 2
zq3 = 3
zq4 = 4
zq5 = 5
zq6 = 6
zq7 = 7
zq8 = 8
zq9 = 9
zq10 = 10
zq11 = 11
zq12 = 12

main :: IO ()
main = print (sortOn negate [zq1, zq2], M.size (M.fromList [(zq3, ())]))
