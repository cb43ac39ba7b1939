{-# LANGUAGE ScopedTypeVariables #-}
-- A compile server: runs exactly the one-shot compiles that `ghc -c` would
-- run, one after another in one warm GHC session, and answers each with the
-- exit status and the bytes GHC wrote to standard output and standard error.
-- It knows nothing of the IDE: what to compile, reuse and how to read the
-- messages are decided by the caller.
--
-- Protocol (stdin requests, answers on the standard output it started with):
--   request: "<id> <n>\n" then n bytes: NUL-terminated strings, the working
--            directory first, then the arguments after the program name.
--   answer:  "<id> <exit code> <stdout bytes> <stderr bytes>\n" then the bytes.
--   A request whose first argument is --tessel-parse runs the rest only as
--   far as GHC's parser (Parse.hs).
-- It writes "ready <ghc version>\n" once its session is set up.
--
-- Its second argument is a directory of its own (the caller removes it when
-- the worker is gone, however it ended): the capture files of GHC's output
-- live there, and the caller points TMPDIR there for GHC's temporary files,
-- which are also removed after each compile.
--
-- Between compiles the external-package state is put back to a snapshot
-- that holds only interfaces of installed packages (which cannot change
-- while the worker lives: the caller keys workers by their package
-- environment), and the finder's caches are flushed, so home interfaces are
-- always read afresh and nothing of one compile leaks into the next.
module Main (main) where

import Control.Exception
import Control.Monad
import qualified Data.ByteString as B
import qualified Data.ByteString.Char8 as BC
import Data.IORef
import Data.List (isPrefixOf)
import System.Directory
import System.FilePath ((</>))
import System.Environment
import System.Exit
import System.IO
import GHC.IO.Handle (hDuplicate, hDuplicateTo)
import Control.Monad.IO.Class (liftIO)

import GHC
import GHC.Driver.Monad (Session, reflectGhc, reifyGhc)
import GHC.Driver.Phases (Phase (StopLn))
import GHC.Driver.Pipeline (oneShot)
import GHC.Driver.Session
import GHC.Driver.Types
import GHC.Iface.Load (loadSysInterface)
import GHC.Types.Name.Cache (NameCache (..), OrigNameCache)
import GHC.SysTools.FileCleanup (cleanTempDirs, cleanTempFiles)
import GHC.Tc.Utils.Monad (initIfaceLoad)
import GHC.Unit.Module.Env (emptyInstalledModuleEnv, moduleEnvKeys)
import GHC.Utils.Outputable (text)
import qualified GHC.Settings.Config as Config

import Parse (parseOne)

main :: IO ()
main = do
  args <- getArgs
  (libdir, scratch) <- case args of
    [d, s] -> pure (d, s)
    _ -> hPutStrLn stderr "usage: tessel-ghc-worker LIBDIR SCRATCHDIR" >> exitWith (ExitFailure 2)
  hSetBinaryMode stdin True
  -- The protocol keeps the standard output the worker was started with;
  -- descriptors 1 and 2 are pointed at capture files for each compile.
  proto <- hDuplicate stdout
  hSetBinaryMode proto True
  hSetBuffering proto (BlockBuffering Nothing)
  realErr <- hDuplicate stderr
  encodings <- (,) <$> hGetEncoding stdout <*> hGetEncoding stderr
  let outPath = scratch </> "stdout"
      errPath = scratch </> "stderr"
  withProgName "ghc" $ runGhc (Just libdir) $ do
    base <- getSessionDynFlags
    let base1 = base {ghcMode = OneShot, ghcLink = LinkBinary, verbosity = 1}
    _ <- setSessionDynFlags base1
    env <- getSession
    snap <- liftIO $ takeSnapshot env >>= newIORef
    session <- reifyGhc pure
    liftIO $ BC.hPutStr proto (BC.pack ("ready " ++ Config.cProjectVersion ++ "\n")) >> hFlush proto
    let loop = do
          req <- liftIO readRequest
          case req of
            Nothing -> pure ()
            Just (rid, cwd, argv) -> do
              code <- liftIO $ captured encodings outPath errPath realErr $ case argv of
                ("--tessel-parse" : rest) -> maybe Unsupported Exited <$> parseOne session env base1 cwd rest
                _ -> compileOne session env base1 snap cwd argv
              out <- liftIO $ B.readFile outPath
              err <- liftIO $ B.readFile errPath
              liftIO $ do
                BC.hPutStr proto $ BC.pack $
                  unwords [rid, answerCode code, show (B.length out), show (B.length err)] ++ "\n"
                B.hPutStr proto out
                B.hPutStr proto err
                hFlush proto
              loop
    loop
  where
    answerCode (Exited ExitSuccess) = "0"
    answerCode (Exited (ExitFailure n)) = show n
    answerCode Unsupported = "unsupported"

-- How a request ended: GHC's exit status, or a command line this worker
-- cannot run exactly as the ghc program would (the caller runs it there).
data Answer = Exited ExitCode | Unsupported

-- Runs act with descriptors 1 and 2 writing to fresh capture files, then
-- points them back at the real error stream (nothing may reach the protocol).
captured :: (Maybe TextEncoding, Maybe TextEncoding) -> FilePath -> FilePath -> Handle -> IO Answer -> IO Answer
captured (encOut, encErr) outPath errPath realErr act = do
  o <- openBinaryFile outPath WriteMode
  e <- openBinaryFile errPath WriteMode
  hDuplicateTo o stdout
  hDuplicateTo e stderr
  hClose o
  hClose e
  -- The duplicates take the capture files' binary mode: give them back the
  -- encodings GHC chose its quotes and line ends for.
  mapM_ (hSetEncoding stdout) encOut
  mapM_ (hSetEncoding stderr) encErr
  code <- act `catch` \(ex :: SomeException) -> do
    hPutStrLn stderr ("ghc: " ++ displayException ex)
    pure (Exited (ExitFailure 1))
  hFlush stdout
  hFlush stderr
  hDuplicateTo realErr stdout
  hDuplicateTo realErr stderr
  pure code

readRequest :: IO (Maybe (String, FilePath, [String]))
readRequest = do
  eof <- hIsEOF stdin
  if eof
    then pure Nothing
    else do
      header <- BC.hGetLine stdin
      case words (BC.unpack header) of
        [rid, n] -> do
          payload <- B.hGet stdin (read n)
          case init' (BC.split '\0' payload) of
            (cwd : argv) -> pure (Just (rid, BC.unpack cwd, map BC.unpack argv))
            [] -> pure (Just (rid, ".", []))
        _ -> hPutStrLn stderr "tessel-ghc-worker: bad request header" >> pure Nothing
  where
    -- Every string ends with NUL, so the split leaves an empty last piece.
    init' xs = if null xs then xs else init xs

-- One `ghc -c ARGS` as the ghc program runs it: the mode flag taken off, the
-- rest parsed by GHC's own flag parser, flag warnings printed, the sources
-- compiled in one-shot mode, source errors printed, and GHC's exceptions
-- reported as the ghc program reports them.
compileOne :: Session -> HscEnv -> DynFlags -> IORef Snapshot -> FilePath -> [String] -> IO Answer
compileOne session env base snap cwd argv
  | "-c" `notElem` argv = pure Unsupported
  -- A plugin would be loaded by this program's own linker, not the ghc
  -- program's, and stay loaded: leave such a command to the ghc program.
  | any ("-fplugin" `isPrefixOf`) argv = pure Unsupported
  | otherwise =
      handle (\(c :: ExitCode) -> pure (Exited c)) $
        withCurrentDirectory cwd $
          defaultErrorHandler defaultFatalMessager defaultFlushOut $ flip reflectGhc session $ do
            setSession env
            -- The ghc program's mode flag -c also means -no-link: without
            -- it an object-code compile would go on to link a program.
            (dflags, leftover, warns) <-
              parseDynamicFlags base (map noLoc ("-no-link" : filter (/= "-c") argv))
            -- The ghc program's complaint about an unknown flag comes with
            -- suggestions we do not reproduce: leave such a command to it.
            if any (("-" `isPrefixOf`) . unLoc) leftover
              then pure Unsupported
              else do
                handleSourceError (\e -> printException e >> liftIO (exitWith (ExitFailure 1))) $ do
                  liftIO $ handleFlagWarnings dflags warns
                  liftIO $ restore env =<< readIORef snap
                  _ <- setSessionDynFlags dflags
                  env' <- getSession
                  -- Every entry goes, not only the home unit's: the finder
                  -- keeps the scratch place of each module compiled here,
                  -- and a unit named by -this-unit-id would pass for an
                  -- installed one.
                  liftIO $ writeIORef (hsc_FC env') emptyInstalledModuleEnv
                  r <- liftIO $ try (oneShot env' StopLn [(unLoc f, Nothing) | f <- leftover])
                  -- The ghc program removes its temporary files when it
                  -- ends; here each compile ends the same way.
                  liftIO $ cleanTempFiles dflags >> cleanTempDirs dflags
                  liftIO $ remember env' dflags snap
                  either (\(e :: SomeException) -> liftIO (throwIO e)) pure r
                pure (Exited ExitSuccess)

-- What is put back before every compile: the external-package state and
-- the original-name cache that goes with it. The names matter as much as
-- the interfaces: a name made while compiling a home module carries that
-- module's source span, and an importer compiled later would find it here
-- and write it into its .hie file, where a fresh ghc has none.
data Snapshot = Snapshot {snapEps :: ExternalPackageState, snapNames :: OrigNameCache}

takeSnapshot :: HscEnv -> IO Snapshot
takeSnapshot env = Snapshot <$> readIORef (hsc_EPS env) <*> (nsNames <$> readIORef (hsc_NC env))

-- The unique supply goes on: no unique is given out twice.
restore :: HscEnv -> Snapshot -> IO ()
restore env s = do
  writeIORef (hsc_EPS env) (snapEps s)
  atomicModifyIORef' (hsc_NC env) (\nc -> (nc {nsNames = snapNames s}, ()))

-- Grows the snapshot by the installed packages' interfaces the compile
-- loaded, each loaded again into the snapshot's state so that nothing of a
-- home module comes with it.
remember :: HscEnv -> DynFlags -> IORef Snapshot -> IO ()
remember env dflags snap = do
  eps <- readIORef (hsc_EPS env)
  old <- readIORef snap
  let home = homeUnit dflags
      known = moduleEnvKeys (eps_PIT (snapEps old))
      new = [m | m <- moduleEnvKeys (eps_PIT eps), moduleUnit m /= home, m `notElem` known]
  restore env old
  unless (null new) $ do
    r <- try $ initIfaceLoad env $ mapM_ (loadSysInterface (text "warm-up")) new
    case r of
      Left (_ :: SomeException) -> pure ()
      Right () -> takeSnapshot env >>= writeIORef snap
  restore env =<< readIORef snap
