{-# LANGUAGE TemplateHaskell #-}
-- | A module whose splice runs at compile time and records a file dependency.
module Splices (answer, Colour(..)) where

import Language.Haskell.TH.Syntax

-- | Computed by a splice.
answer :: Int
answer = $(do
  loc <- location
  addDependentFile (loc_filename loc)
  lift (42 :: Int))

{-# DEPRECATED Colour "use a real colour type" #-}
data Colour = Red | Green
