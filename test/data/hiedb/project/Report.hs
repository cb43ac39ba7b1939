-- A third module: uses across two imports.
module Report (describe) where

import Geometry (totalArea)
import Shapes

describe :: [Shape] -> String
describe shapes = show (totalArea shapes) ++ concatMap nameOf shapes ++ show (area origin)
