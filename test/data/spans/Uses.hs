{-# LANGUAGE NoMonomorphismRestriction #-}
module Uses where

import Data.List (sortOn)
import Data.Maybe (fromMaybe, mapMaybe)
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
