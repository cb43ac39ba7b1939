-- Operators: fixity declarations, sections, backticks, infix constructors.
module Operators where

infixr 5 :+:
data Chain a = End | a :+: Chain a

infixl 6 <+>
(<+>) :: Chain a -> Chain a -> Chain a
End <+> ys = ys
(x :+: xs) <+> ys = x :+: (xs <+> ys)

plusOne :: [Int] -> [Int]
plusOne = map (+ 1) . filter (`elem` [1, 2, 3])

compose :: (b -> c) -> (a -> b) -> a -> c
f `compose` g = \x -> f (g x)
