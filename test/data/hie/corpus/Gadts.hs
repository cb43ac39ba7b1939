{-# LANGUAGE GADTs, KindSignatures, RankNTypes #-}
-- GADTs, existentials, rank-n types and equality constraints.
module Gadts where

import Data.Kind (Type)

data Expr :: Type -> Type where
  IntE :: Int -> Expr Int
  BoolE :: Bool -> Expr Bool
  If :: Expr Bool -> Expr a -> Expr a -> Expr a
  Pair :: Expr a -> Expr b -> Expr (a, b)

eval :: Expr a -> a
eval (IntE n) = n
eval (BoolE b) = b
eval (If c t e) = if eval c then eval t else eval e
eval (Pair a b) = (eval a, eval b)

data Some where
  Some :: Show a => a -> Some

applyAll :: (forall x. [x] -> [x]) -> ([Int], String) -> ([Int], String)
applyAll f (xs, s) = (f xs, f s)

same :: (a ~ b) => a -> b
same x = x
