{-# LANGUAGE DuplicateRecordFields #-}
-- Records: declaration, construction, update, field puns in patterns.
module Records (Person (..), Pet (..), rename, older) where

data Person = Person {name :: String, age :: Int}

data Pet = Pet {name :: String, owner :: Person}

rename :: String -> Person -> Person
rename n p = p {name = n}

older :: Person -> Person -> Bool
older Person {age = a} q = a > age q
