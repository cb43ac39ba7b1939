module Rules (twice) where

-- GHC warns that this rule may never fire only where interface unfoldings
-- are read: in the optimised build cabal makes, not in its repl.
twice :: Maybe Int -> Int
twice m = maybe 0 (* 2) m
{-# NOINLINE twice #-}

{-# RULES "twice/maybe" forall f. twice (maybe Nothing f Nothing) = 0 #-}
