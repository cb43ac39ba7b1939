{-# LANGUAGE TemplateHaskell #-}
module Closed (closed) where

import Gen (spliced)

closed :: Int
closed = $(spliced)
