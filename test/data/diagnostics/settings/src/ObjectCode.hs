{-# OPTIONS_GHC -fobject-code -odir elsewhere -hidir elsewhere -hisuf xhi -dynamic-too #-}
module ObjectCode (twice) where

import ByteCode (count)

twice :: [a] -> Int
twice xs = count xs * 2

unused :: Int
unused = let y = 1 in 3
