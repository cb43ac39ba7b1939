-- Prints the area of a few shapes.
module Main (main) where

import Shapes.Area (area)
import Shapes.Types (Shape (..))

main :: IO ()
main = mapM_ (print . area) [Circle 1, Rect 2 3]
