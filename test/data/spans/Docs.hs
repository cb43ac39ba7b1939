module Docs where

import DocLib

-- | Paints twice.
paint :: Colour -> Colour
paint c = mix c c

plain :: Int -> Int
plain x = x

firsts :: [Maybe Int] -> [Int]
firsts = map (maybe 0 id)

-- | Two colours in a row.
twice :: Colour -> (Colour, Colour)
twice c = (c, Red)

-- | Two shades of one colour.
data Shade = Shade Colour Colour
