module Main (main) where

import Lists
import Shapes

main :: IO ()
main = do
  print (area origin)
  putStrLn ("🌟" ++ shapeName origin)
  print (fmap perimeter (lookupShape "点"))
  print (insert (1 :: Int) (empty :: [Int]))
