{-# LANGUAGE TemplateHaskell #-}
-- Template Haskell helpers used by a splice in TH.hs.
module THLib (mkConst) where

import Language.Haskell.TH

mkConst :: String -> Integer -> Q [Dec]
mkConst n v = pure [ValD (VarP (mkName n)) (NormalB (LitE (IntegerL v))) []]
