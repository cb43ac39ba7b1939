{-# LANGUAGE TemplateHaskell #-}
module Slow where

import Control.Concurrent (threadDelay)
import Language.Haskell.TH.Syntax (runIO)

-- A splice that keeps the compiler busy for a long time.
$(runIO (threadDelay 60000000) >> pure [])
