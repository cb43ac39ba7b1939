module MissingImport where

import Data.Mabye (fromMaybe)

x :: Int
x = fromMaybe 0 Nothing
