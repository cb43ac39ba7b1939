{-# LANGUAGE DataKinds, KindSignatures, NoFieldSelectors, DuplicateRecordFields, OverloadedRecordDot, ScopedTypeVariables #-}
-- GHC 9.2-on forms: type-level characters, fields without selectors and
-- record dot syntax.
module Modern (Point (..), Tagged (..), aTag, norm, tagOf) where

import Data.Proxy (Proxy (..))
import GHC.TypeLits (KnownChar, charVal)

data Point = Point {x :: Int, y :: Int}

newtype Tagged (c :: Char) = Tagged Int

tagOf :: forall c. KnownChar c => Tagged c -> Char
tagOf _ = charVal (Proxy :: Proxy c)

aTag :: Tagged 'q'
aTag = Tagged 1

norm :: Point -> Int
norm p = p.x * p.x + p.y * p.y
