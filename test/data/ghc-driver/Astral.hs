module Astral where

-- The error comes after two characters outside the Basic Multilingual Plane.
greeting :: String
greeting = "😀😀" ++ True
