module Imp (size) where

import qualified Data.Set as Set

size :: Int
size = Set.size (Set.fromList "abc")
