{-# LANGUAGE CPP #-}
-- Prints GHC's default extensions per language and its extension
-- implications, one fact a line. The committed ghc/DynFlagsExtensions.inc
-- (GHC 9.0.2) and ghc/DynFlagsExtensions9066.inc (GHC 9.6.6) are made from
-- it, and a test checks the installed GHC's table still agrees.
import GHC.Driver.Session

main :: IO ()
main = do
  let lang name l = mapM_ (\e -> putStrLn (name ++ " " ++ show e)) (languageExtensions l)
  lang "default" Nothing
  lang "Haskell98" (Just Haskell98)
  lang "Haskell2010" (Just Haskell2010)
#if __GLASGOW_HASKELL__ >= 902
  lang "GHC2021" (Just GHC2021)
#endif
  mapM_ (\(a, on, b) -> putStrLn ("implies " ++ show a ++ " " ++ (if on then "" else "No") ++ show b)) impliedXFlags
