module CycB where

import CycA ()
