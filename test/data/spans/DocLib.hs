module DocLib (Colour (..), mix) where

-- | A colour of paint.
data Colour = Red | Blue

-- | Mixes two colours.
mix :: Colour -> Colour -> Colour
mix a _ = a
