module Use (welcome) where

import Lib (greet)

welcome :: String
welcome = greet "world"
