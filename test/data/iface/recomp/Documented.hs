-- | Names with and without documentation, for the documentation batch.
module Documented (documented, plain, withArgs) where

-- | Says what it is.
documented :: Int
documented = 1

plain :: Int
plain = 2

withArgs :: Int -- ^ the first
         -> Int -- ^ the second
         -> Int
withArgs = (+)
