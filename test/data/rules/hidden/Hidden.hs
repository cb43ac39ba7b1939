module Hidden where

import Data.Map ()
