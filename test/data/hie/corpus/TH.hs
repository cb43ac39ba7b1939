{-# LANGUAGE TemplateHaskell #-}
-- A declaration splice, an expression splice and a quote.
module TH where

import THLib

$(mkConst "answer" 42)

doubled :: Integer
doubled = $([|answer * 2|])

-- A plain reference to the imported generator, outside any splice.
generator = mkConst
