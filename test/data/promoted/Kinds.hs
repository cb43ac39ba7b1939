{-# LANGUAGE DataKinds #-}
module Kinds where

import Data.Proxy (Proxy (..))

data Shade = Light | Dark

-- A type of a data constructor's name: GHC 9.6 ticks that constructor
-- alone when promoted.
data Dark = Dim

shades :: Proxy '[ 'Dark, 'Light]
shades = Proxy

pair :: Proxy '( 'Light, 'Dark) -> Proxy ('Just 'Light)
pair _ = Proxy
