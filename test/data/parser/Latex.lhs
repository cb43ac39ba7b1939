\documentclass{article}
\begin{document}
\begin{code}
module Latex where

half :: Int -> Int
half n = n `div` 2
\end{code}
Some text.
\begin{code}
quarter n = half (half n)
\end{code}
\end{document}
