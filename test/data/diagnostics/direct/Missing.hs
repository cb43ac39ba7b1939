module Missing where

import No.Such.Module ()
