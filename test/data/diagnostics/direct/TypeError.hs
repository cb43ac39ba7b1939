module TypeError (smile) where

smile :: Int
smile = length "😀😀" + 'x'
