{-# OPTIONS_GHC -Wall
module BadPragma where
