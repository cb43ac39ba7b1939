{-# LANGUAGE CPP, ScopedTypeVariables #-}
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
import qualified Data.ByteString as B
import qualified Data.ByteString.Char8 as BC
import Data.List (isPrefixOf, isSuffixOf)
import System.Directory (withCurrentDirectory)
import System.Exit

import GHC
import GHC.Data.FastString (mkFastString)
import GHC.Data.StringBuffer (StringBuffer, hGetStringBuffer)
import GHC.Driver.Monad (Session, reflectGhc)
import GHC.Driver.Pipeline (preprocess)
import GHC.Driver.Session (xopt)
import qualified GHC.LanguageExtensions as LangExt
import qualified GHC.Parser as Parser
import GHC.Parser.Lexer (P (unP), PState, ParseResult (..))
import GHC.Types.SrcLoc (mkRealSrcLoc)
#if __GLASGOW_HASKELL__ >= 906
import GHC.Driver.Config.Diagnostic (initDiagOpts, initPrintConfig)
import GHC.Driver.Config.Parser (initParserOpts)
import GHC.Driver.Env (hsc_logger)
import GHC.Driver.Errors (printMessages)
import GHC.Driver.Errors.Types (DriverMessage, GhcMessage (..))
import GHC.Parser.Lexer (getPsErrorMessages, initParserState)
import GHC.Types.Error (Messages, isEmptyMessages)
#else
import GHC.Data.Bag (isEmptyBag)
import GHC.Parser.Lexer (getMessages, mkPState)
import GHC.Utils.Error (ErrorMessages, printBagOfErrors)
#endif

import Channels (Capture, captureFatal, privateFlags, privateLog)
import Compat (cleanTemps, parseFlags, withFlags)
import Trace (Trace, timed)

-- Nothing when the command line names no single source to parse: the
-- caller then runs its plain fallback.
-- `setFlags` sets the session's flags as a compile does, with the package
-- databases the worker keeps: the C preprocessor's version macros and the
-- flags' packages are those of the compile's databases.
parseOne :: Trace -> Capture -> Session -> HscEnv -> DynFlags -> (DynFlags -> Ghc ()) -> FilePath -> [String] -> IO (Maybe ExitCode)
parseOne trace cap session env base setFlags cwd argv =
  handle notReached $ withCurrentDirectory cwd $ flip reflectGhc session $ do
    setSession env
    privateLog cap
    (parsed, leftover, _) <- timed trace "flags" $ parseFlags base (map noLoc (filter (/= "-c") argv))
    let dflags0 = privateFlags cap parsed
    case map unLoc leftover of
      [src] | not ("-" `isPrefixOf` src) -> do
        -- The packages' state (the session's flags set as a compile sets
        -- them) is what a parse costs most, and only the C preprocessor's
        -- version macros read it: a module whose text never names CPP is
        -- preprocessed with the flags alone, unless its preprocessing
        -- turned CPP on after all (a -F preprocessor's output may).
        mentionsCpp <- liftIO $ either (\(_ :: IOException) -> True) (BC.pack "CPP" `B.isInfixOf`) <$> try (B.readFile src)
        start <- getSession
        cheap <-
          if mentionsCpp || xopt LangExt.Cpp dflags0
            then pure Nothing
            else liftIO $ timed trace "preprocess" $ either (const Nothing) (keep . Right) <$> preprocess (withFlags dflags0 start) src Nothing Nothing
        (hsc_env, pre) <- case cheap of
          Just done -> pure (withFlags dflags0 start, done)
          Nothing -> do
            timed trace "units" $ setFlags dflags0
            env' <- getSession
            (,) env' <$> liftIO (timed trace "preprocess" $ preprocess env' src Nothing Nothing)
        case pre of
          Left errs -> liftIO $ do
            printErrors hsc_env dflags0 (driverErrors errs)
            cleanTemps hsc_env
            pure (Just (ExitFailure 2))
          Right (dflags, hspp) -> liftIO $ do
            buf <- hGetStringBuffer hspp
            -- The compile names the preprocessed file; its line pragmas
            -- give every span the source's name.
            let loc = mkRealSrcLoc (mkFastString hspp) 1 1
                theParser = if ".hsig" `isSuffixOf` src then Parser.parseSignature else Parser.parseModule
            code <- timed trace "parse" $ case unP theParser (parserState dflags buf loc) of
              PFailed pst -> parseFailed hsc_env dflags (parseErrors dflags pst)
              POk pst _ ->
                let errs = parseErrors dflags pst
                 in if noErrors errs then pure ExitSuccess else parseFailed hsc_env dflags errs
            -- The ghc program removes its temporary files when it ends.
            cleanTemps hsc_env
            pure (Just code)
      _ -> pure Nothing
  where
    keep r@(Right (dflags, _)) | not (xopt LangExt.Cpp dflags) = Just r
    keep _ = Nothing
    parseFailed hsc_env dflags errs = printErrors hsc_env dflags errs >> pure (ExitFailure 1)
    -- A tool that failed (the C preprocessor, say) is not a parse error.
    notReached :: SomeException -> IO (Maybe ExitCode)
    notReached e = captureFatal cap ("ghc: " ++ displayException e) >> pure (Just (ExitFailure 2))

-- Where GHC 9.0 and 9.6 differ: how the parser is started, and the type of
-- its errors, printed as the compile prints them.
parserState :: DynFlags -> StringBuffer -> RealSrcLoc -> PState
noErrors :: Errors -> Bool
parseErrors :: DynFlags -> PState -> Errors
printErrors :: HscEnv -> DynFlags -> Errors -> IO ()
#if __GLASGOW_HASKELL__ >= 906
type Errors = Messages GhcMessage

parserState = initParserState . initParserOpts

noErrors = isEmptyMessages

parseErrors _ pst = GhcPsMessage <$> getPsErrorMessages pst

driverErrors :: Messages DriverMessage -> Errors
driverErrors = fmap GhcDriverMessage

printErrors env dflags = printMessages (hsc_logger env) (initPrintConfig dflags) (initDiagOpts dflags)
#else
type Errors = ErrorMessages

parserState = mkPState

noErrors = isEmptyBag

parseErrors dflags pst = snd (getMessages pst dflags)

driverErrors :: ErrorMessages -> Errors
driverErrors = id

printErrors _ = printBagOfErrors
#endif
