module Lists (byName, names, lookupShape) where

import Data.List (sortOn)
import qualified Data.Map as M
import Shapes

byName :: [Shape] -> [Shape]
byName = sortOn shapeName

names :: M.Map String Shape
names = M.fromList [(shapeName s, s) | s <- byName [origin, origin']]

lookupShape :: String -> Maybe Shape
lookupShape n = M.lookup n names
