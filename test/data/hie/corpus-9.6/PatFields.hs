{-# LANGUAGE PatternSynonyms #-}
-- A pattern synonym's record fields, one exported on its own.
module PatFields (pattern Pair, first, swapped) where

pattern Pair :: a -> b -> (a, b)
pattern Pair {first, second} = (first, second)

swapped :: (a, b) -> (b, a)
swapped (Pair a b) = Pair {first = b, second = a}
