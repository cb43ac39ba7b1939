module Knot.Expr (Expr (..), size) where

import Knot.Stmt (Stmt, stmtSize)

data Expr = Lit Int | Block [Stmt]

size :: Expr -> Int
size (Lit _) = 1
size (Block ss) = sum (map stmtSize ss)
