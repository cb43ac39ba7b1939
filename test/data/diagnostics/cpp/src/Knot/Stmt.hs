module Knot.Stmt (Stmt (..), stmtSize) where

import {-# SOURCE #-} Knot.Expr (Expr, size)

data Stmt = Assign String Expr | Skip

stmtSize :: Stmt -> Int
stmtSize (Assign _ e) = 1 + size e
stmtSize Skip = 1
