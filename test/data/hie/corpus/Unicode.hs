{-# LANGUAGE UnicodeSyntax #-}
-- Non-ASCII identifiers and a tab in the layout.
module Unicode where

λx ∷ Int → Int
λx n = n	+ 1

données :: [String]
données = ["é", "𝔘"]
