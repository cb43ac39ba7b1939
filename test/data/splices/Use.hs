{-# LANGUAGE TemplateHaskell, QuasiQuotes #-}
module Use where

import Closed (closed)
import Gen
import Language.Haskell.TH (Exp, Q)

answer :: Int
answer = $(mkExp) + closed

quoted :: Q Exp
quoted = [| helper 3 |]

greeting :: String
greeting = [q|hello|]
