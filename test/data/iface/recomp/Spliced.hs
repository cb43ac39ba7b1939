{-# LANGUAGE TemplateHaskell #-}
-- Its splice runs Answer.val at compile time.
module Spliced (answer) where

import Answer
import Language.Haskell.TH

answer :: Integer
answer = $(litE (integerL (val + 1)))
