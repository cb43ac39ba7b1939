{-# LINE 1 "src/Edited.hs" #-}
-- As the editor's text is compiled: a LINE pragma names the real file.
module LinePragma where

shown :: Int -> String
shown n = show n ++ "!"
