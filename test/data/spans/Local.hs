module Local where

addOne :: Int -> Int
addOne x = x + 1

scoped :: Int -> Int
scoped n =
  let m = n * 2
      (u, w) = (m, n)
  in m + u + w

showBoth :: Show a => a -> String
showBoth v = show v ++ show v

lambda :: Int -> Int
lambda = \y -> y * y
