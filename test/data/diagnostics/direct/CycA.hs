module CycA where

import CycB ()
