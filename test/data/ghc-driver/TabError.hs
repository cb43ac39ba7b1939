module TabError where

value :: Int
value =
	let x = 1 in x + True
