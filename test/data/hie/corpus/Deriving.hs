{-# LANGUAGE DeriveFunctor, DerivingStrategies, GeneralizedNewtypeDeriving, StandaloneDeriving #-}
-- Deriving: stock, newtype, standalone, functor.
module Deriving where

data Colour = Red | Green | Blue
  deriving (Show, Eq, Ord, Enum, Bounded)

newtype Age = Age Int
  deriving newtype (Show, Num)

data Tree a = Leaf | Node (Tree a) a (Tree a)
  deriving stock (Functor)

deriving instance Show a => Show (Tree a)

allColours :: [Colour]
allColours = [minBound .. maxBound]
