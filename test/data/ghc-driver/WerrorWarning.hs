module WerrorWarning where

unused :: Int -> Int
unused x = 1
