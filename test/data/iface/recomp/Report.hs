-- Imports Shapes; its interface depends on Shapes' exported types only.
module Report (report) where

import Shapes

report :: String
report = greet (show (area (Circle 1)))
