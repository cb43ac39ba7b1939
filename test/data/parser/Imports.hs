{-# LANGUAGE ImportQualifiedPost, PackageImports, Safe #-}
module Imports
  ( module Data.Char
  , Maybe (Just, Nothing)
  , (<|>)
  ) where

import Data.Char
import qualified Data.Map as M
import Data.Set qualified as S (fromList, member)
import "base" Data.List (sortBy, (\\))
import safe Data.Bits hiding (xor)
import {-# SOURCE #-} Imports.Boot (T)
import Control.Applicative ((<|>), Alternative (..))

answer = 42 :: Int
