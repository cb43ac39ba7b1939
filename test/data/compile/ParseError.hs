module ParseError where

f = = 1
