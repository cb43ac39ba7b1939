-- Prints GHC's default extensions per language and its extension
-- implications, one fact a line. The committed ghc/DynFlagsExtensions.inc is
-- made from it, and a test checks the two still agree with the installed GHC.
import GHC.Driver.Session

main :: IO ()
main = do
  let lang name l = mapM_ (\e -> putStrLn (name ++ " " ++ show e)) (languageExtensions l)
  lang "default" Nothing
  lang "Haskell98" (Just Haskell98)
  lang "Haskell2010" (Just Haskell2010)
  mapM_ (\(a, on, b) -> putStrLn ("implies " ++ show a ++ " " ++ (if on then "" else "No") ++ show b)) impliedXFlags
