{-# LANGUAGE PatternSynonyms #-}
{-# OPTIONS_GHC -Wno-missing-pattern-synonym-signatures #-}
module Unsigned (shown, pattern Pair) where

shown = 'x'

hidden = True

pattern Pair a b = (a, b)
