{-# LANGUAGE ScopedTypeVariables #-}
-- A compile server: runs exactly the one-shot compiles that `ghc -c` would
-- run (and the preprocessing `ghc -E` would), one after another in one warm
-- GHC session, and answers each with the exit status and the bytes GHC wrote
-- to standard output and standard error.
-- It knows nothing of the IDE: what to compile, reuse and how to read the
-- messages are decided by the caller.
--
-- Protocol (requests on the standard input and answers on the standard output
-- it started with, through private duplicates: descriptors 0, 1 and 2 are
-- the user code's, pointed at /dev/null; see Channels.hs):
--   request: "<id> <n>\n" then n bytes: NUL-terminated strings, the working
--            directory first, then the arguments after the program name.
--   answer:  "<id> <exit code> <stdout bytes> <stderr bytes>\n" then the bytes.
--   A request whose first argument is --tessel-parse runs the rest only as
--   far as GHC's parser (Parse.hs).
--   A request whose first argument is --tessel-hie-later runs the rest, a
--   compile, answering as soon as its interface is written: its extended
--   interface (-fwrite-ide-info) is written after the answer, and then one
--   more line says so, "<id> later 0" (written, or nothing was to be) or
--   "<id> later 1" (not written: the caller makes it otherwise). No such
--   line follows an "unsupported" answer.
-- It writes "ready <ghc version>\n" once its session is set up.
--
-- Its second argument is a directory of its own (the caller removes it when
-- the worker is gone, however it ended): the capture files of GHC's output
-- (its messages, never user code's) live there, and the caller points TMPDIR there for GHC's temporary files,
-- which are also removed after each compile.
--
-- TESSEL_WORKER_TRACE names a file each compile appends its phases' times
-- to (measurements by hand).
--
-- Between compiles the external-package state is put back to a snapshot
-- that holds only interfaces of installed packages (which cannot change
-- while the worker lives: the caller keys workers by their package
-- environment), the home units' names leave the name cache, the finder's
-- caches are flushed and the home code splices loaded is unloaded, so home
-- interfaces and code are always read afresh and nothing of one compile
-- leaks into the next. What does not change with the home modules is kept:
-- the package databases as read, the installed packages' interfaces and
-- names, and their code once a splice has loaded it.
module Main (main) where

import Control.Exception
import Control.Monad
import qualified Data.ByteString as B
import qualified Data.ByteString.Char8 as BC
import Data.IORef
import Data.List (isPrefixOf)
import System.Directory
import Data.Either (isRight)
import Data.Maybe (isJust)
import System.FilePath (takeExtension, (</>))
import System.Environment
import System.Exit
import System.IO
import GHC.IO.Encoding (getFileSystemEncoding)
import qualified GHC.Foreign
import Control.Monad.IO.Class (liftIO)

import GHC
import GHC.Driver.Monad (Session, reflectGhc, reifyGhc)
import GHC.Driver.Session (PackageDBFlag, defaultFlushOut, gopt_unset)
import GHC.Iface.Load (loadSysInterface)
import GHC.Tc.Utils.Monad (initIfaceLoad)
import GHC.Unit.State (UnitDatabase)
import GHC.Unit.Types (UnitId)
import GHC.Unit.Module.Env (moduleEnvKeys)
import GHC.Utils.Outputable (text)
import qualified GHC.Settings.Config as Config

import Channels
import Compat
import Trace
import Parse (parseOne)
import Splices (newSpliceRecords, withSplicePlugin, withSpliceRecords, writeHieLater, writeSpliceHie)

main :: IO ()
main = do
  args <- getArgs
  (libdir, scratch) <- case args of
    [d, s] -> pure (d, s)
    _ -> hPutStrLn stderr "usage: tessel-ghc-worker LIBDIR SCRATCHDIR" >> exitWith (ExitFailure 2)
  ch <- openChannels
  let proto = chAnswers ch
      outPath = scratch </> "stdout"
      errPath = scratch </> "stderr"
  withProgName "ghc" $ runGhc (Just libdir) $ do
    base <- getSessionDynFlags
    let base1 = base {ghcMode = OneShot, ghcLink = LinkBinary, verbosity = 1}
    _ <- setSessionDynFlags base1
    env <- getSession
    snap <- liftIO $ takeSnapshot env [] >>= newIORef
    dbs <- liftIO $ newIORef Nothing
    session <- reifyGhc pure
    let kept =
          Kept {keptSession = session, keptEnv = env, keptFlags = base1, keptSnapshot = snap, keptDatabases = dbs}
    tracePath <- liftIO $ lookupEnv "TESSEL_WORKER_TRACE"
    liftIO $ BC.hPutStr proto (BC.pack ("ready " ++ Config.cProjectVersion ++ "\n")) >> hFlush proto
    let loop = do
          req <- liftIO (readRequest ch)
          case req of
            Nothing -> pure ()
            Just (rid, cwd, argv) -> do
              trace <- liftIO $ newIORef []
              after <- liftIO $ newIORef (pure ())
              hieLater <- liftIO $ newIORef (pure True)
              let laterAsked = take 1 argv == ["--tessel-hie-later"]
              code <- liftIO $ timed trace "total" $ captured ch outPath errPath (\cap -> case argv of
                ("--tessel-parse" : rest) ->
                  maybe Unsupported Exited <$> parseOne trace cap (keptSession kept) (keptEnv kept) (keptFlags kept) (setKeptUnits kept) cwd rest
                ("--tessel-hie-later" : rest) -> compileOne trace cap kept (Just hieLater) after cwd rest
                _ -> compileOne trace cap kept Nothing after cwd argv) $ \cap ex -> do
                captureFatal cap ("ghc: " ++ displayException ex)
                pure (Exited (ExitFailure 1))
              out <- liftIO $ B.readFile outPath
              err <- liftIO $ B.readFile errPath
              liftIO $ do
                BC.hPutStr proto $ BC.pack $
                  unwords [rid, answerCode code, show (B.length out), show (B.length err)] ++ "\n"
                B.hPutStr proto out
                B.hPutStr proto err
                hFlush proto
              -- The caller waits for the extended interface, not for what
              -- follows it.
              liftIO $ when (laterAsked && not (unsupported code)) $ do
                written <- timed trace "hie" (join (readIORef hieLater)) `catch` \(e :: SomeException) -> do
                  hPutStrLn (chStrayErr ch) ("tessel-ghc-worker: extended interface: " ++ displayException e)
                  pure False
                BC.hPutStr proto (BC.pack (rid ++ " later " ++ (if written then "0" else "1") ++ "\n"))
                hFlush proto
              -- What only readies the session for the next request runs
              -- once this one is answered, off the caller's path. Should it
              -- fail, the session is in no known state: the worker ends and
              -- the caller starts another.
              liftIO $ join (readIORef after) `catch` \(e :: SomeException) -> do
                hPutStrLn (chStrayErr ch) ("tessel-ghc-worker: " ++ displayException e)
                exitWith (ExitFailure 3)
              liftIO $ forM_ tracePath $ \p -> writeTrace p argv =<< readIORef trace
              loop
    loop
  where
    answerCode (Exited ExitSuccess) = "0"
    answerCode (Exited (ExitFailure n)) = show n
    answerCode Unsupported = "unsupported"
    unsupported Unsupported = True
    unsupported _ = False

-- How a request ended: GHC's exit status, or a command line this worker
-- cannot run exactly as the ghc program would (the caller runs it there).
data Answer = Exited ExitCode | Unsupported

readRequest :: Channels -> IO (Maybe (String, FilePath, [String]))
readRequest ch = do
  let input = chRequests ch
  eof <- hIsEOF input
  if eof
    then pure Nothing
    else do
      header <- BC.hGetLine input
      case words (BC.unpack header) of
        [rid, n] -> do
          payload <- B.hGet input (read n)
          strings <- mapM decode (init' (B.split 0 payload))
          case strings of
            (cwd : argv) -> pure (Just (rid, cwd, argv))
            [] -> pure (Just (rid, ".", []))
        _ -> hPutStrLn (chStrayErr ch) "tessel-ghc-worker: bad request header" >> pure Nothing
  where
    -- Every string ends with NUL, so the split leaves an empty last piece.
    init' xs = if null xs then xs else init xs
    -- As the ghc program's getArgs decodes its arguments: with the file
    -- system's encoding, whose round-trip escapes give every byte of a path
    -- back unchanged when GHC opens it.
    decode bytes = do
      enc <- getFileSystemEncoding
      B.useAsCStringLen bytes (GHC.Foreign.peekCStringLen enc)

-- What a worker keeps from one compile to the next.
data Kept = Kept
  { keptSession :: Session,
    -- The session as set up at the start, and the flags it was set up with.
    keptEnv :: HscEnv,
    keptFlags :: DynFlags,
    keptSnapshot :: IORef Snapshot,
    -- The package databases as read for the package-database flags given:
    -- the caller keys workers by those flags and the databases' contents, so
    -- while the flags are the same the files are too.
    keptDatabases :: IORef (Maybe ([PackageDBFlag], [UnitDatabase UnitId]))
  }

-- The ghc program's one-shot modes served here: -c (compile, no link) and
-- -E (run the preprocessors only, as the editor's module summary asks).
data Mode = CompileMode | PreprocessMode

modeOf :: [String] -> Maybe Mode
modeOf argv = case ("-c" `elem` argv, "-E" `elem` argv) of
  (True, False) -> Just CompileMode
  (False, True) -> Just PreprocessMode
  _ -> Nothing

-- One `ghc -c ARGS` (or `ghc -E ARGS`) as the ghc program runs it: the mode
-- flag taken off, the rest parsed by GHC's own flag parser, flag warnings
-- printed, the sources compiled (or preprocessed) in one-shot mode, source
-- errors printed, and GHC's exceptions reported as the ghc program reports
-- them. With `hieLater`, a compile's extended interface may be left to the
-- writer it is given, to run once the answer is sent.
compileOne :: Trace -> Capture -> Kept -> Maybe (IORef (IO Bool)) -> IORef (IO ()) -> FilePath -> [String] -> IO Answer
compileOne trace cap kept hieLater after cwd argv
  -- A plugin would be loaded by this program's own linker, not the ghc
  -- program's, and stay loaded: leave such a command to the ghc program.
  | any ("-fplugin" `isPrefixOf`) argv = pure Unsupported
  | otherwise = case modeOf argv of
      Nothing -> pure Unsupported
      Just mode -> runMode trace cap kept hieLater after cwd mode argv

-- `after` is given what must run before the next request: it runs once the
-- answer is sent.
runMode :: Trace -> Capture -> Kept -> Maybe (IORef (IO Bool)) -> IORef (IO ()) -> FilePath -> Mode -> [String] -> IO Answer
runMode trace cap kept hieLater after cwd mode argv =
      handle (\(c :: ExitCode) -> pure (Exited c)) $
        withCurrentDirectory cwd $
          defaultErrorHandler (captureFatal cap) defaultFlushOut $ flip reflectGhc (keptSession kept) $ do
            setSession (keptEnv kept)
            privateLog cap
            -- The ghc program's mode flag -c also means -no-link: without
            -- it an object-code compile would go on to link a program. Its
            -- arguments are placed "on the commandline", where the flag
            -- parser's warnings say they are.
            let modeArgs = case mode of
                  CompileMode -> "-no-link" : filter (/= "-c") argv
                  PreprocessMode -> filter (/= "-E") argv
                run = case mode of
                  CompileMode -> compileOneShot
                  PreprocessMode -> preprocessOneShot
            (parsed, leftover, warns) <- timed trace "flags" $
              parseFlags (keptFlags kept) (map (mkGeneralLocated "on the commandline") modeArgs)
            -- A module's extended interface is built from its typechecked
            -- module and renamed source, which -haddock keeps as
            -- -fwrite-ide-info does; only for a module's own source (a boot
            -- file's or signature's typecheck is not handed to plugins).
            let sources = map unLoc leftover
                later =
                  isJust hieLater && gopt Opt_WriteHie parsed && gopt Opt_Haddock parsed
                    && length sources == 1 && all ((`elem` [".hs", ".lhs"]) . takeExtension) sources
                dflags = privateFlags cap (if later then gopt_unset parsed Opt_WriteHie else parsed)
            -- The ghc program's complaint about an unknown flag comes with
            -- suggestions we do not reproduce: leave such a command to it.
            if any (("-" `isPrefixOf`) . unLoc) leftover
              then pure Unsupported
              else do
                handleSourceError (\e -> printException e >> liftIO (exitWith (ExitFailure 1))) $ do
                  printFlagWarnings dflags warns
                  splices <- liftIO (newSpliceRecords later)
                  timed trace "units" $ setKeptUnits kept (withSpliceRecords splices dflags)
                  env' <- withSplicePlugin splices <$> getSession
                  liftIO $ timed trace "restore" $ prepare env' (keptSnapshot kept)
                  -- Every entry goes, not only the home unit's: the finder
                  -- keeps the scratch place of each module compiled here,
                  -- and a unit named by -this-unit-id would pass for an
                  -- installed one.
                  liftIO $ flushFinderCache env'
                  r <- liftIO $ timed trace "compile" $ try (run env' [(unLoc f, Nothing) | f <- leftover])
                  liftIO $ either (\(_ :: SomeException) -> pure ()) (\() -> writeSpliceHie splices) r
                  -- A failed compile writes none.
                  liftIO $ forM_ hieLater $ \w -> when (later && isRight r) $
                    writeIORef w (writeHieLater splices)
                  -- The ghc program removes its temporary files when it
                  -- ends; here each compile ends the same way.
                  liftIO $ cleanTemps env'
                  -- Splices load the home modules' object code they run
                  -- into this process: unloaded after each compile, so the
                  -- next loads them afresh (the installed packages' code
                  -- stays loaded).
                  liftIO $ writeIORef after $ do
                    timed trace "remember" $ remember env' (keptSnapshot kept)
                    unloadHomeCode env'
                  either (\(e :: SomeException) -> liftIO (throwIO e)) pure r
                pure (Exited ExitSuccess)

-- Sets the session's flags with the package databases as read before for
-- the same package-database flags, or read now and kept for the next
-- request.
setKeptUnits :: Kept -> DynFlags -> Ghc ()
setKeptUnits kept dflags = do
  cachedDbs <- liftIO $ readIORef (keptDatabases kept)
  let known = case cachedDbs of
        Just (flags, read') | flags == packageDBFlags dflags -> Just read'
        _ -> Nothing
  read' <- setUnits known dflags
  liftIO $ forM_ read' $ \d -> writeIORef (keptDatabases kept) (Just (packageDBFlags dflags, d))

-- What is put back before every compile: the external-package state as it
-- was with only installed packages' interfaces loaded, and the home units
-- compiled for so far, whose names are never kept.
data Snapshot = Snapshot {snapEps :: ExternalPackageState, snapHomes :: [Unit]}

takeSnapshot :: HscEnv -> [Unit] -> IO Snapshot
takeSnapshot env homes = (`Snapshot` homes) <$> readIORef (epsRef env)

-- The original-name cache is not put back with the interfaces: it only
-- loses the names of home units. Declarations of the snapshot are
-- typechecked lazily, and one forced during a compile keeps what it was
-- given then: things of interfaces that compile loaded, whose own lazy
-- parts name further things by the uniques the cache gave them. Were those
-- names forgotten, the next load of their module would give them new
-- uniques, and the kept parts would look for declarations the type
-- environment holds under other ones ("Can't find interface-file
-- declaration"). The names of home modules do go: one made while compiling
-- a home module carries that module's source span, and an importer
-- compiled later would find it here and write it into its .hie file, where
-- a fresh ghc has none.
restore :: HscEnv -> Snapshot -> IO ()
restore env s = do
  writeIORef (epsRef env) (snapEps s)
  keepNames env (notHome s)

notHome :: Snapshot -> Module -> Bool
notHome s m = moduleUnit m `notElem` snapHomes s

-- Before a compile for the session's home unit.
prepare :: HscEnv -> IORef Snapshot -> IO ()
prepare env snap = do
  s <- readIORef snap
  let home = homeUnitOf env
      s' = if home `elem` snapHomes s then s else s {snapHomes = home : snapHomes s}
  writeIORef snap s'
  restore env s'

-- Grows the snapshot by the installed packages' interfaces the compile
-- loaded, each loaded again into the snapshot's state so that nothing of a
-- home module comes with it.
remember :: HscEnv -> IORef Snapshot -> IO ()
remember env snap = do
  eps <- readIORef (epsRef env)
  old <- readIORef snap
  let known = moduleEnvKeys (eps_PIT (snapEps old))
      new = [m | m <- moduleEnvKeys (eps_PIT eps), notHome old m, m `notElem` known]
  restore env old
  unless (null new) $ do
    r <- try $ initIfaceLoad env $ mapM_ (loadSysInterface (text "warm-up")) new
    case r of
      Left (_ :: SomeException) -> pure ()
      Right () -> takeSnapshot env (snapHomes old) >>= writeIORef snap
  restore env =<< readIORef snap
