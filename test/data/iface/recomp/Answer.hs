-- A home function whose code a splice runs.
module Answer (val) where

val :: Integer
val = 41
