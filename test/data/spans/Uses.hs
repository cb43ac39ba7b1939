{-# LANGUAGE NoMonomorphismRestriction, DataKinds #-}
module Uses where

import Data.List (sortOn)
import Data.Maybe (fromMaybe, mapMaybe)
import Data.Proxy (Proxy (..))
import Data.Typeable (typeRep)
import Lib
import Types

u01 = map
u02 = foldr
u03 = fmap
u04 = sortOn
u05 = (<$>)
u06 = id
u07 = const
u08 = (.)
u09 = ($)
u10 = fromMaybe
u11 = mapMaybe
u12 = filter
u13 = length
u14 = maybe
u15 = either
u16 = fst
u17 = zip
u18 = show
u19 = (+)
u20 = negate
u21 = Just
u22 = Left
u23 = (:)
u24 = True
u25 = f
u26 = (<+>)
u27 = P
u28 = Box
u29 = unBox
u30 = area
u31 = Pair
u32 = total
u33 = points
u34 = sequence

data Shade = Light | Dark

u35 = Dark
u36 = compare
u37 = (==)
u38 = traverse
u39 = foldMap
u40 = concatMap
u41 = typeRep

-- Promoted constructors: GHC 9.6 ticks one only where a type of its name
-- is in scope (Dark's here; not Light's, nor True's), a list of one element
-- or none, and a tuple always.
data Dark = Dim

pLight :: Proxy 'Light
pLight = Proxy
pDark :: Proxy 'Dark
pDark = Proxy
pTrue :: Proxy 'True
pTrue = Proxy
pOne :: Proxy '[ 'Light]
pOne = Proxy
pTwo :: Proxy '[ 'Dark, 'Light]
pTwo = Proxy
pPair :: Proxy '( 'Light, 'Dark)
pPair = Proxy
pJust :: Proxy ('Just 'Light) -> Proxy '[]
pJust _ = Proxy

u42 = pLight
u43 = pDark
u44 = pTrue
u45 = pOne
u46 = pTwo
u47 = pPair
u48 = pJust
