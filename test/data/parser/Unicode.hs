module Unicode where

-- | Letters outside the basic plane take one column each.
𝑥𝑦 = 2 :: Int
été 𝑥 = 𝑥
data État = État { champé :: Int }
z	= 𝑥𝑦 + été 1
