-- Exports of every shape the index distinguishes: a type with its
-- constructors and field, a class with its method, operators, a type alone,
-- a field alone and a re-exported name.
module Shapes
  ( Shape (..),
    Cls (..),
    Opaque,
    Pair (..),
    radius2,
    (<+>),
    area,
    helper,
  )
where

import Helper (helper)

data Shape = Circle {radius :: Double} | Square Double

data Opaque = Opaque Int

data Pair = Int :| Int

data Other = Other {radius2 :: Int}

class Cls a where
  method :: a -> Int

(<+>) :: Int -> Int -> Int
(<+>) = (+)

area :: Shape -> Double
area (Circle r) = r * r
area (Square s) = s * s
