-- Test oracle: prints every entry of a .hie file's type table as GHC renders
-- it for an IDE: the entry expanded into a full type, converted to an
-- interface type and printed in user style without uniques, line length 100.
-- Output: one line per entry, "INDEX<TAB>" and the rendering as a Haskell
-- string literal. Kinds print as `Type`, as in a rendering context without a
-- session's StarIsType. Usage: PprHieTypes LIBDIR FILE.hie
-- Builds with GHC 9.0 and 9.6 (their name caches differ).
{-# LANGUAGE CPP #-}
module Main (main) where

import qualified Data.Array as A
import Data.IORef
import GHC (getSessionDynFlags, runGhc)
import GHC.Builtin.Utils (knownKeyNames)
import GHC.Driver.Session (initSDocContext)
#if !MIN_VERSION_ghc(9,6,0)
import GHC.Iface.Env (NameCacheUpdater (..))
#endif
import GHC.Iface.Ext.Binary (HieFileResult (..), readHieFile)
import GHC.Iface.Ext.Types
import GHC.Iface.Ext.Utils (hieTypeToIface, recoverFullType)
import GHC.Types.Name.Cache (initNameCache)
#if !MIN_VERSION_ghc(9,6,0)
import GHC.Types.Unique.Supply (mkSplitUniqSupply)
#endif
import GHC.Utils.Outputable
import System.Environment (getArgs)
import System.IO

main :: IO ()
main = do
  [libdir, path] <- getArgs
  dflags <- runGhc (Just libdir) getSessionDynFlags
  hSetEncoding stdout utf8
#if MIN_VERSION_ghc(9,6,0)
  nc <- initNameCache 'z' knownKeyNames
  r <- readHieFile nc path
#else
  us <- mkSplitUniqSupply 'z'
  ref <- newIORef (initNameCache us knownKeyNames)
  r <- readHieFile (NCU (\f -> atomicModifyIORef' ref f)) path
#endif
  let types = hie_types (hie_file_result r)
      ctx = (initSDocContext dflags defaultUserStyle)
        { sdocLineLength = 100
        , sdocStarIsType = False
        , sdocCanUseUnicode = True
        , sdocSuppressUniques = True
        }
  mapM_ (\i -> putStrLn (show i ++ "\t" ++ show (render ctx (ppr (hieTypeToIface (recoverFullType i types))))))
        (A.indices types)

render :: SDocContext -> SDoc -> String
#if MIN_VERSION_ghc(9,6,0)
render = renderWithContext
#else
render = renderWithStyle
#endif
