-- The worker's "parse" request: a one-shot command line run only as far as
-- GHC's parser, so that a module's syntax errors are known without its
-- imports. The source is preprocessed as the one-shot compile would
-- (literate text, C preprocessor, -F preprocessors, the module's OPTIONS
-- pragmas), then parsed by GHC's own parser; the messages are printed as
-- the compile prints them (as -ddump-json lines when asked for).
--
-- Exit status: 0 parsed, 1 parse errors (the messages are those errors),
-- 2 the parse was not reached (preprocessing or the flags failed; the
-- compile is left to report that).
module Parse (parseOne) where

import Control.Exception
import Control.Monad.IO.Class (liftIO)
import Data.List (isPrefixOf, isSuffixOf)
import System.IO (hPutStrLn, stderr)
import System.Directory (withCurrentDirectory)
import System.Exit

import GHC
import GHC.Data.Bag (isEmptyBag)
import GHC.Data.FastString (mkFastString)
import GHC.Data.StringBuffer (hGetStringBuffer)
import GHC.Driver.Monad (Session, reflectGhc)
import GHC.Driver.Pipeline (preprocess)
import qualified GHC.Parser as Parser
import GHC.Parser.Lexer (P (unP), ParseResult (..), getMessages, mkPState)
import GHC.SysTools.FileCleanup (cleanTempDirs, cleanTempFiles)
import GHC.Types.SrcLoc (mkRealSrcLoc)
import GHC.Utils.Error (printBagOfErrors)

-- Nothing when the command line names no single source to parse: the
-- caller then runs its plain fallback.
parseOne :: Session -> HscEnv -> DynFlags -> FilePath -> [String] -> IO (Maybe ExitCode)
parseOne session env base cwd argv =
  handle notReached $ withCurrentDirectory cwd $ flip reflectGhc session $ do
    setSession env
    (dflags0, leftover, _) <- parseDynamicFlags base (map noLoc (filter (/= "-c") argv))
    case map unLoc leftover of
      [src] | not ("-" `isPrefixOf` src) -> do
        _ <- setSessionDynFlags dflags0
        hsc_env <- getSession
        pre <- liftIO $ preprocess hsc_env src Nothing Nothing
        case pre of
          Left errs -> liftIO $ do
            printBagOfErrors dflags0 errs
            cleanTempFiles dflags0 >> cleanTempDirs dflags0
            pure (Just (ExitFailure 2))
          Right (dflags, hspp) -> liftIO $ do
            buf <- hGetStringBuffer hspp
            -- The compile names the preprocessed file; its line pragmas
            -- give every span the source's name.
            let loc = mkRealSrcLoc (mkFastString hspp) 1 1
                theParser = if ".hsig" `isSuffixOf` src then Parser.parseSignature else Parser.parseModule
            code <- case unP theParser (mkPState dflags buf loc) of
              PFailed pst -> parseFailed dflags (snd (getMessages pst dflags))
              POk pst _ ->
                let errs = snd (getMessages pst dflags)
                 in if isEmptyBag errs then pure ExitSuccess else parseFailed dflags errs
            -- The ghc program removes its temporary files when it ends.
            cleanTempFiles dflags >> cleanTempDirs dflags
            pure (Just code)
      _ -> pure Nothing
  where
    parseFailed dflags errs = printBagOfErrors dflags errs >> pure (ExitFailure 1)
    -- A tool that failed (the C preprocessor, say) is not a parse error.
    notReached :: SomeException -> IO (Maybe ExitCode)
    notReached e = hPutStrLn stderr ("ghc: " ++ displayException e) >> pure (Just (ExitFailure 2))
