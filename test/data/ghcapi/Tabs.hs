module Tabs where

f :: String
f = "𝄞𝄞"	++ undefinedName
