module Boot where

boot :: Int
