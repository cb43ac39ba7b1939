{-# LANGUAGE TemplateHaskell #-}
-- Reads a file beside it at compile time and says so (addDependentFile).
module Embed (message) where

import Language.Haskell.TH
import Language.Haskell.TH.Syntax (addDependentFile, lift)
import System.FilePath (takeDirectory, (</>))

message :: String
message =
  $( do
       here <- loc_filename <$> location
       let f = takeDirectory here </> "message.txt"
       addDependentFile f
       s <- runIO (readFile f)
       lift s
   )
