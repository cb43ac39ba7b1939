-- A small example module for the demo.
module Box (Box (..), mapBox, unbox) where

newtype Box a = Box a
  deriving (Show, Eq)

mapBox :: (a -> b) -> Box a -> Box b
mapBox f (Box x) = Box (f x)

unbox :: Box a -> a
unbox (Box x) = x
