module A where

import B

data T = T

use :: U -> T
use _ = T
