module Knot.Expr where

data Expr

size :: Expr -> Int
