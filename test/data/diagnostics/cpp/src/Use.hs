module Use (total) where

import Cpp.Exports (always, conditional)
import Cpp.Included (answer)
import Knot.Expr (Expr (..), size)
import Lit.Doc (doc)
import Opt.Cpp (flag)

total :: Int
total = always + conditional + answer + length doc + fromEnum flag + size (Lit 1)
