{-# LANGUAGE PatternSynonyms, ViewPatterns #-}
-- Pattern synonyms: bidirectional, explicitly bidirectional, with records.
module PatSyns (pattern Zero, pattern Succ, pattern Point, isZero) where

pattern Zero :: Int
pattern Zero = 0

pattern Succ :: Int -> Int
pattern Succ n <- (predMaybe -> Just n) where
  Succ n = n + 1

predMaybe :: Int -> Maybe Int
predMaybe n = if n > 0 then Just (n - 1) else Nothing

pattern Point :: Int -> Int -> (Int, Int)
pattern Point {px, py} = (px, py)

isZero :: Int -> Bool
isZero Zero = True
isZero (Succ _) = False
isZero _ = False
