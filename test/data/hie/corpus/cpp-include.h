/* Adds a Haskell top-level Int, fromInclude, equal to 7. */
fromInclude :: Int
fromInclude = 7
