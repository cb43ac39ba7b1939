module Mid (module Base) where

import Base
