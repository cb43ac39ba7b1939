module ParseError where

broken :: Int
broken = (1 +
