module Use (four) where

import Rules (twice)

four = twice (Just 2)
