module P where

import qualified Data.Map as Map

p :: Map.Map Int Int
p = Map.fromList [(1, 2)]
