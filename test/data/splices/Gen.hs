{-# LANGUAGE TemplateHaskell #-}
module Gen (helper, mkExp, spliced, q) where

import Language.Haskell.TH
import Language.Haskell.TH.Quote

helper :: Int -> Int
helper x = x * 2

mkExp :: Q Exp
mkExp = [| (41 :: Int) + 1 |]

-- Used only in Closed's splice.
spliced :: Q Exp
spliced = [| helper 20 |]

q :: QuasiQuoter
q = QuasiQuoter {quoteExp = litE . stringL, quotePat = undefined, quoteType = undefined, quoteDec = undefined}
