module Lib (answer) where

import qualified Data.Map as Map

answer :: Int
answer = Map.size (Map.fromList [(1 :: Int, ())])
