{-# LANGUAGE RankNTypes, TypeApplications, ScopedTypeVariables, DataKinds, KindSignatures #-}
{-# LANGUAGE ExistentialQuantification, TypeOperators, PolyKinds, StrictData #-}
module Types where

import Data.Kind (Type)
import Data.Proxy (Proxy (..))

data Strict = Strict !Int {-# UNPACK #-} !Double ~Bool

data Some = forall a. Show a => Some a | None

data Tagged (s :: Type) = Tagged [s] (Maybe (s, Int))

type Rank2 = (forall x. x -> x) -> (Int, Bool)

apply :: forall a b. (a -> b) -> a -> b
apply f v = f v

pairs :: [(Int, String)] -> Maybe [()]
pairs _ = Just [()]

proxied :: Proxy '[Int, Bool] -> Proxy ('Just 3)
proxied _ = Proxy

arrow :: (->) Int Int
arrow = (+ 1)

annotated = read @Int "3" + (length ([] :: [Bool]) :: Int)

class Functorish (f :: Type -> Type) where
  fmapish :: (a -> b) -> f a -> f b

fact :: Int -> Int
fact 0 = 1
fact n = n * fact (n - 1)
  where _unused = n
