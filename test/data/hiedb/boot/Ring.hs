-- Closes the cycle: Ring imports Link, which imports Ring's boot file.
module Ring (Ring (..), size, twice) where

import Link (next)

data Ring = Ring Int

size :: Ring -> Int
size (Ring n) = n

twice :: Ring -> Int
twice r = next r * 2
