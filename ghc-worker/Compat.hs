{-# LANGUAGE CPP #-}
-- The places where the worker's two GHC libraries (9.0 and 9.6) differ:
-- where the session keeps its caches, how flags are parsed and their
-- warnings printed, how the package databases are reused, and how a
-- one-shot compile is started and its temporary files removed. The worker
-- is built against the library of the compiler it serves; everything else
-- is written once, against what both offer.
module Compat
  ( ExternalPackageState (..),
    Warn,
    epsRef,
    keepNames,
    flushFinderCache,
    unloadHomeCode,
    parseFlags,
    printFlagWarnings,
    setUnits,
    compileOneShot,
    preprocessOneShot,
    cleanTemps,
    homeUnitOf,
    withFlags,
  )
where

import Control.Monad (forM_, unless)
import Control.Concurrent.MVar (readMVar)
import Control.Monad.IO.Class (liftIO)
import Data.IORef

import GHC
import GHC.Driver.CmdLine (Warn)
import GHC.Unit.State (UnitDatabase)
import GHC.Unit.Types (UnitId)
import GHC.Unit.Module.Env (emptyInstalledModuleEnv, filterModuleEnv)

#if __GLASGOW_HASKELL__ >= 906
import Control.Concurrent.MVar (modifyMVar_)
import GHC.Driver.Monad (modifySession)
import GHC.Driver.Config.Diagnostic (initDiagOpts, initPrintConfig)
import GHC.Driver.Config.Logger (initLogFlags)
import GHC.Driver.Env (HscEnv (..), hscActiveUnitId, hscSetFlags, hsc_home_unit)
import GHC.Driver.Errors (handleFlagWarnings)
import GHC.Driver.Phases (StopPhase (NoStop, StopPreprocess))
import GHC.Driver.Pipeline (oneShot)
import GHC.Linker.Loader (unload)
import GHC.Linker.Types (Loader (..), LoaderState (..))
import GHC.Runtime.Interpreter (Interp (..))
import GHC.Types.Name.Cache (NameCache (..))
import GHC.Unit.Env (HomeUnitEnv (..), UnitEnv (..), ue_findHomeUnitEnv, ue_updateHomeUnitEnv)
import GHC.Unit.External (ExternalPackageState (..), ExternalUnitCache (..))
import GHC.Unit.Finder.Types (FinderCache (..))
import GHC.Unit.Home (homeUnitAsUnit)
import GHC.Unit.Module.Env (isEmptyModuleEnv)
import GHC.Utils.Logger (setLogFlags)
import GHC.Utils.TmpFs (cleanTempDirs, cleanTempFiles)
#else
import GHC.Driver.Phases (Phase (StopLn), anyHsc)
import GHC.Driver.Pipeline (oneShot)
import GHC.Driver.Session (homeUnit)
import GHC.Driver.Types (ExternalPackageState (..), HscEnv (..), handleFlagWarnings)
import GHC.Runtime.Linker (unload)
import GHC.Runtime.Linker.Types (DynLinker (..), PersistentLinkerState (..))
import GHC.SysTools.FileCleanup (cleanTempDirs, cleanTempFiles)
import GHC.Types.Name.Cache (NameCache (..))
#endif

-- The session's external-package state.
epsRef :: HscEnv -> IORef ExternalPackageState

-- Keeps in the original-name cache only the modules `keep` holds.
keepNames :: HscEnv -> (Module -> Bool) -> IO ()

-- Forgets where every module was found (and, on 9.6, the sources' hashes).
flushFinderCache :: HscEnv -> IO ()

-- Unloads every home module's code a compile's splices loaded; the
-- linker is not started here when no splice started it.
unloadHomeCode :: HscEnv -> IO ()

-- GHC's flag parser over the session's flags, as the ghc program calls it.
parseFlags :: DynFlags -> [Located String] -> Ghc (DynFlags, [Located String], [Warn])

-- The flag parser's warnings, printed (or thrown, under -Werror) as the
-- ghc program does.
printFlagWarnings :: DynFlags -> [Warn] -> Ghc ()

-- Sets the session's flags, reading the package databases afresh unless
-- `known` gives them as read before for the same flags; answers the
-- databases the session now holds.
setUnits :: Maybe [UnitDatabase UnitId] -> DynFlags -> Ghc (Maybe [UnitDatabase UnitId])

-- `ghc -c SOURCES` in the session given.
compileOneShot :: HscEnv -> [(String, Maybe Phase)] -> IO ()

-- `ghc -E SOURCES`: the preprocessors only, each output where -o names.
preprocessOneShot :: HscEnv -> [(String, Maybe Phase)] -> IO ()

-- Removes the temporary files the session's compiles made.
cleanTemps :: HscEnv -> IO ()

-- The unit the session compiles for.
homeUnitOf :: HscEnv -> Unit

-- The session with these flags and its packages' state as it is.
withFlags :: DynFlags -> HscEnv -> HscEnv

#if __GLASGOW_HASKELL__ >= 906

epsRef = euc_eps . ue_eps . hsc_unit_env

keepNames env keep = modifyMVar_ (nsNames (hsc_NC env)) (pure . filterModuleEnv (\m _ -> keep m))

flushFinderCache env = do
  let fc = hsc_FC env
  writeIORef (fcModuleCache fc) emptyInstalledModuleEnv
  writeIORef (fcFileCache fc) mempty

unloadHomeCode env = forM_ (hsc_interp env) $ \interp -> do
  st <- readMVar (loader_state (interpLoader interp))
  forM_ st $ \pls ->
    unless (isEmptyModuleEnv (objs_loaded pls) && isEmptyModuleEnv (bcos_loaded pls)) $ unload interp env []

parseFlags dflags args = do
  logger <- getLogger
  parseDynamicFlags logger dflags args

-- The session's logger has the flags it was set up with: the warnings go
-- out under the command line's (-ddump-json among them), as the ghc
-- program prints them.
printFlagWarnings dflags warns = do
  logger <- getLogger
  liftIO $ handleFlagWarnings (setLogFlags logger (initLogFlags dflags)) (initPrintConfig dflags) (initDiagOpts dflags) warns

-- The session keeps the databases it read in its home unit's entry and
-- reuses them whatever the flags: the entry is given what was read for
-- these flags, or nothing.
setUnits known dflags = do
  modifySession $ \env ->
    env {hsc_unit_env = ue_updateHomeUnitEnv (\h -> h {homeUnitEnv_unit_dbs = known}) (hscActiveUnitId env) (hsc_unit_env env)}
  _ <- setSessionDynFlags dflags
  env <- getSession
  pure (homeUnitEnv_unit_dbs (ue_findHomeUnitEnv (hscActiveUnitId env) (hsc_unit_env env)))

compileOneShot env = oneShot env NoStop

preprocessOneShot env = oneShot env StopPreprocess

cleanTemps env = cleanTempFiles (hsc_logger env) (hsc_tmpfs env) >> cleanTempDirs (hsc_logger env) (hsc_tmpfs env)

homeUnitOf = homeUnitAsUnit . hsc_home_unit

withFlags = hscSetFlags

#else

epsRef = hsc_EPS

keepNames env keep = atomicModifyIORef' (hsc_NC env) (\nc -> (nc {nsNames = filterModuleEnv (\m _ -> keep m) (nsNames nc)}, ()))

flushFinderCache env = writeIORef (hsc_FC env) emptyInstalledModuleEnv

unloadHomeCode env = do
  linker <- readMVar (dl_mpls (hsc_dynLinker env))
  forM_ linker $ \pls ->
    unless (null (objs_loaded pls) && null (bcos_loaded pls)) $ unload env []

parseFlags = parseDynamicFlags

printFlagWarnings dflags warns = liftIO $ handleFlagWarnings dflags warns

setUnits known dflags = do
  _ <- setSessionDynFlags dflags {unitDatabases = known}
  unitDatabases <$> getSessionDynFlags

compileOneShot env = oneShot env StopLn

preprocessOneShot env = oneShot env anyHsc

cleanTemps env = cleanTempFiles dflags >> cleanTempDirs dflags
  where
    dflags = hsc_dflags env

homeUnitOf = homeUnit . hsc_dflags

withFlags dflags env = env {hsc_dflags = dflags}

#endif
