{-# LANGUAGE PatternSynonyms #-}
{-# OPTIONS_GHC -Weverything -Wno-missing-safe-haskell-mode -Wno-implicit-prelude -Wno-safe #-}
module UnsignedEverything (shown, pattern Pair) where

shown = 'x'

hidden = True

pattern Pair a b = (a, b)
