{-# LANGUAGE DefaultSignatures #-}
-- Classes with default methods, superclasses and instances.
module Classes where

class Show a => Pretty a where
  pretty :: a -> String
  pretty = show
  prettyList :: [a] -> String
  default prettyList :: [a] -> String
  prettyList xs = concatMap pretty xs

instance Pretty Int

instance Pretty Bool where
  pretty True = "yes"
  pretty False = "no"

both :: (Pretty a, Pretty b) => a -> b -> String
both a b = pretty a ++ pretty b
