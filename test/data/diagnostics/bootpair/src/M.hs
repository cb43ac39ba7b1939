{-# LANGUAGE DeriveGeneric #-}
module M (T (..), Bundle (..)) where
import Data.Set (Set)
import GHC.Generics (Generic)
import S (State (..))
data T = T Int
  deriving (Generic)
data Bundle = Bundle (Set Int) State
  deriving (Generic)
