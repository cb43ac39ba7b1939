module Report (report) where

import Shapes

report :: Shape -> String
report s = "area: " ++ area s
