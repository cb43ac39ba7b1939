{-# LANGUAGE RankNTypes, StandaloneKindSignatures, TypeFamilies, DataKinds, PolyKinds, TypeOperators, MagicHash, UnboxedTuples, UnboxedSums #-}
-- Type families, data families, type-level literals, promotion, unboxed types.
module Families where

import Data.Kind (Type)
import GHC.Exts (Int#, (+#))
import GHC.TypeLits (Nat, Symbol)

type family Elem c where
  Elem [e] = e

class Container f where
  data Box f
  empty :: f
  insert :: Elem f -> f -> f

instance Container [a] where
  data Box [a] = ListBox [a]
  empty = []
  insert = (:)

data Tagged (s :: Symbol) (n :: Nat) = Tagged

tagged :: Tagged "label" 42
tagged = Tagged

data Nat' = Z | S Nat'

type family Plus (a :: Nat') (b :: Nat') :: Nat' where
  Plus 'Z b = b
  Plus ('S a) b = 'S (Plus a b)

data Proxy (a :: k) = Proxy

two :: Proxy (Plus ('S 'Z) ('S 'Z))
two = Proxy

addU :: (# Int#, Int# #) -> Int#
addU (# a, b #) = a +# b

pick :: (# Int | Bool #) -> Int
pick (# n | #) = n
pick (# | b #) = if b then 1 else 0

triple :: (Int, Char, Bool)
triple = (1, 'c', True)

type VProxy :: forall k -> k -> Type
data VProxy k a = VProxy
