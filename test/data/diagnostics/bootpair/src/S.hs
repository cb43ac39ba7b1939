{-# LANGUAGE DeriveGeneric #-}
module S (State (..)) where
import GHC.Generics (Generic)
import {-# SOURCE #-} M (T)
data State = State Int [T]
  deriving (Generic)
