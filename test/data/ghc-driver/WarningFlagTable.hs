-- Prints GHC's warning-flag table, one "constructor spelling" pair a line in
-- table order. The committed ghc/DiagnosticsWarningFlags.inc is made from it,
-- and a test checks the two still agree with the installed GHC.
import GHC.Driver.Session

main :: IO ()
main = mapM_ (\f -> putStrLn (show (flagSpecFlag f) ++ " " ++ flagSpecName f)) wWarningFlags
