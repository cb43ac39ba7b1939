{-# LANGUAGE CPP, RankNTypes, ScopedTypeVariables #-}
-- Splice code in the extended interface. GHC 9.0's .hie has no node for the
-- code a splice runs (`$(mkExp)`, a top-level `$(mkDecls)`, the quoter of a
-- quasi-quote) nor for the inside of a quote (`[| helper 3 |]`): the splice
-- is replaced by its expansion, whose nodes sit at the splice's own span, and
-- a quote's body is left out. So hover on `mkExp` answered the expansion's
-- `+`, and a function used only in splices had no reference.
--
-- A compile on a worker records each splice expression as the typechecker
-- runs it (a static plugin: its splice action sees every one), and once the
-- module is typechecked writes the extended interface again with them: each
-- splice expression as a dummy binding beside the module's own bindings, and
-- each quote's renamed body as a top-level splice declaration of the renamed
-- source; the global names inside quotes get their types, which the
-- renamed code lacks. GHC's own tree building makes the nodes, so the file
-- stays one GHC writes and reads. A module without splices or quotes keeps
-- GHC's file.
--
-- The plugin is pure (it never asks for recompilation) and trusted (it
-- does not stop safe inference), so the interface GHC writes is the one a
-- plain compile writes.
module Splices (SpliceRecords, newSpliceRecords, withSpliceRecords, withSplicePlugin, writeSpliceHie) where

#if __GLASGOW_HASKELL__ >= 906
-- GHC 9.6's tree builder covers more: the renamed code of a splice and the
-- body of a quote get nodes of their own, but their names have no types
-- (the renamed code has none), a quasi-quote's quoter has no node, and the
-- expansion's nodes still sit at the splice's span. So the splice
-- expressions are added as dummy bindings, the expansions replaced by the
-- code that made them, and the global names inside quotes and splices typed,
-- as under 9.0; quotes need no declarations of their own.
import Control.Exception (SomeException, evaluate, try)
import Control.Monad.IO.Class (liftIO)
import qualified Data.ByteString as BS
import Data.Containers.ListUtils (nubOrd)
import Data.Data (Data, cast, gmapT)
import Data.IORef
import qualified Data.Map.Strict as M
import Data.Proxy (Proxy (..))
import qualified Data.Set as S
import Data.Typeable (Typeable, typeRep)

import GHC (RenamedSource)
import GHC.Builtin.Names.TH (quoteDecName, quoteExpName, quotePatName, quoteTypeName)
import GHC.Builtin.Types (unitDataConId)
import GHC.Core.Coercion (Coercion)
import GHC.Core.Type (Type)
import GHC.Data.Bag (listToBag, unionBags)
import GHC.Data.FastString (FastString, fsLit)
import GHC.Data.Maybe (expectJust)
import qualified GHC.Data.Strict as Strict
import GHC.Driver.Env (HscEnv (..))
import GHC.Driver.Plugins
import GHC.Driver.Session (DynFlags, GeneralFlag (Opt_PluginTrustworthy, Opt_WriteHie), gopt, gopt_set, xopt)
import GHC.Hs
import GHC.Iface.Ext.Ast (enrichHie)
import GHC.Iface.Ext.Binary (writeHieFile)
import GHC.Iface.Ext.Types
import GHC.Iface.Ext.Utils (compressTypes)
import GHC.Iface.Make (mkIfaceExports)
import qualified GHC.LanguageExtensions as LangExt
import GHC.Tc.Module (getRenamedStuff)
import GHC.Tc.Types (TcGblEnv (..))
import GHC.Tc.Types.Evidence (HsWrapper, TcEvBinds)
import GHC.Tc.Utils.Env (lookupGlobal)
import GHC.Tc.Utils.Monad (getTopEnv)
import GHC.Types.Name (Name, getOccString, isExternalName)
import GHC.Types.Name.Set (NameSet)
import GHC.Types.SrcLoc
import GHC.Types.TyThing (TyThing (AnId))
import GHC.Types.TypeEnv (lookupTypeEnv)
import GHC.Types.Var (Var, varName, varType)
import GHC.Unit.Module.Location (ModLocation (..))
import GHC.Unit.Module.ModSummary (ModSummary (..))

-- One compile's splices, newest first, and the extended interface to write
-- over GHC's once the compile is done.
data SpliceRecords = SpliceRecords
  { recSplices :: IORef [LHsExpr GhcTc],
    recHie :: IORef (Maybe (FilePath, HieFile))
  }

newSpliceRecords :: IO SpliceRecords
newSpliceRecords = SpliceRecords <$> newIORef [] <*> newIORef Nothing

-- The settings of a compile that records into the given records: the
-- plugin itself goes into the session (withSplicePlugin), where 9.6 keeps
-- the static plugins.
withSpliceRecords :: SpliceRecords -> DynFlags -> DynFlags
withSpliceRecords _ dflags =
  -- A module compiled with a plugin is not inferred safe unless the plugin
  -- is trusted; this one changes nothing GHC checks.
  gopt_set dflags Opt_PluginTrustworthy

withSplicePlugin :: SpliceRecords -> HscEnv -> HscEnv
withSplicePlugin recs env =
  env {hsc_plugins = ps {staticPlugins = StaticPlugin (PluginWithArgs (recorder recs) []) : staticPlugins ps}}
  where
    ps = hsc_plugins env

-- GHC writes its own file after the typecheck; ours replaces it afterwards.
writeSpliceHie :: SpliceRecords -> IO ()
writeSpliceHie recs = readIORef (recHie recs) >>= mapM_ (uncurry writeHieFile)

recorder :: SpliceRecords -> Plugin
recorder recs =
  defaultPlugin
    { spliceRunAction = \_ e -> liftIO (modifyIORef' (recSplices recs) (e :)) >> pure e,
      typeCheckResultAction = \_ ms tcg -> do
        env <- getTopEnv
        splices <- liftIO $ reverse <$> readIORef (recSplices recs)
        let dflags = ms_hspp_opts ms
            -- Without these a module has no quote.
            quoting = any (`xopt` dflags) [LangExt.TemplateHaskell, LangExt.TemplateHaskellQuotes, LangExt.QuasiQuotes]
        case getRenamedStuff tcg of
          Just rn
            | gopt Opt_WriteHie dflags && (not (null splices) || quoting) -> do
                let binds = unexpanded splices (tcg_binds tcg)
                    tcg' = tcg {tcg_binds = listToBag (map dummyBinding splices) `unionBags` binds}
                    spliceSpans = [s | L l _ <- map written splices, RealSrcSpan s _ <- [locA l]]
                hie <- liftIO $ extendedInterface env ms tcg' rn spliceSpans
                liftIO $ writeIORef (recHie recs) ((,) (ml_hie_file (ms_location ms)) <$> hie)
          _ -> pure ()
        pure tcg,
      pluginRecompile = purePlugin
    }

-- GHC's extended interface of the module (as its mkHieFile builds it),
-- with the types of the global names used inside quotes and splices: the
-- tree builder knows only the renamed names there. Nothing when the module
-- has neither: GHC's file stands.
extendedInterface :: HscEnv -> ModSummary -> TcGblEnv -> RenamedSource -> [RealSrcSpan] -> IO (Maybe HieFile)
extendedInterface env ms tcg rn spliceSpans
  | null spliceSpans && null quoteSpans = pure Nothing
  | otherwise = do
      known <- M.fromList . concat <$> mapM (\n -> map ((,) n) <$> globalType n) untyped
      let typed ast
            | inCode ast = (children ast) {sourcedNodeInfo = SourcedNodeInfo (M.map withTypes (getSourcedNodeInfo (sourcedNodeInfo ast)))}
            | otherwise = children ast
          children ast = ast {nodeChildren = map typed (nodeChildren ast)}
          withTypes info = info {nodeIdentifiers = M.mapWithKey withType (nodeIdentifiers info)}
          withType (Right n) (IdentifierDetails Nothing ctx) | Just t <- M.lookup n known = IdentifierDetails (Just t) ctx
          withType _ d = d
          (asts', types) = compressTypes (HieASTs (M.map typed (getAsts asts)))
          file = expectJust "extendedInterface" (ml_hs_file (ms_location ms))
      src <- BS.readFile file
      pure . Just $
        HieFile
          { hie_hs_file = file,
            hie_module = ms_mod ms,
            hie_types = types,
            hie_asts = asts',
            hie_exports = mkIfaceExports (tcg_exports tcg),
            hie_hs_src = src
          }
  where
    asts = enrichHie (tcg_binds tcg) rn (tcg_ev_binds tcg) (tcg_insts tcg) (tcg_tcs tcg)
    nodes = concatMap flatten (M.elems (getAsts asts))
    flatten ast = ast : concatMap flatten (nodeChildren ast)
    infos ast = M.elems (getSourcedNodeInfo (sourcedNodeInfo ast))
    quoteSpans = [nodeSpan ast | ast <- nodes, any (any quote . S.toList . nodeAnnotations) (infos ast)]
    quote a = nodeAnnotConstr a `elem` [fsLit "HsUntypedBracket", fsLit "HsTypedBracket"]
    inCode ast = any (`containsSpan` nodeSpan ast) (quoteSpans ++ spliceSpans)
    untyped =
      nubOrd
        [ n
          | ast <- nodes,
            inCode ast,
            info <- infos ast,
            (Right n, IdentifierDetails Nothing _) <- M.toList (nodeIdentifiers info),
            isExternalName n
        ]
    globalType n = case lookupTypeEnv (tcg_type_env tcg) n of
      Just (AnId i) -> pure [varType i]
      Just _ -> pure []
      Nothing -> do
        r <- try (lookupGlobal env n >>= evaluate)
        pure $ case r of
          Right (AnId i) -> [varType i]
          Right _ -> []
          Left (_ :: SomeException) -> []

-- A splice expression as a binding of `()`: the tree builder covers its
-- code at its own place and gives the unit constructor no node. A
-- quasi-quote's expression is GHC's `quoteExp quoter "text"` with every part
-- at the quoted text's span: only the quoter is kept, moved to where it is
-- written, just before the text's opening bar.
dummyBinding :: LHsExpr GhcTc -> LHsBind GhcTc
dummyBinding e = L l (VarBind noExtField unitDataConId e')
  where
    e'@(L l _) = written e

-- What is written of a splice: its expression, or a quasi-quote's quoter.
written :: LHsExpr GhcTc -> LHsExpr GhcTc
written e = maybe e id (quoter e)

quoter :: LHsExpr GhcTc -> Maybe (LHsExpr GhcTc)
quoter (L l (HsApp _ (L _ (HsApp _ sel q)) _))
  | RealSrcSpan text _ <- locA l,
    Just s <- varOf sel,
    varName s `elem` [quoteExpName, quotePatName, quoteTypeName, quoteDecName],
    Just v <- varOf q =
      let line = srcSpanStartLine text
          end = srcSpanStartCol text - 1
          start = end - length (getOccString v)
          file = srcSpanFile text
          at = RealSrcSpan (mkRealSrcSpan (mkRealSrcLoc file line start) (mkRealSrcLoc file line end)) Strict.Nothing
       in if start >= 1 then Just (L (noAnnSrcSpan at) (HsVar noExtField (L (noAnnSrcSpan at) v))) else Nothing
quoter _ = Nothing

-- The variable an expression names, through the typechecker's wrappers.
varOf :: LHsExpr GhcTc -> Maybe Var
varOf (L l e) = case e of
  HsVar _ (L _ v) -> Just v
  HsPar _ _ x _ -> varOf x
  XExpr (WrapExpr (HsWrap _ x)) -> varOf (L l x)
  _ -> Nothing

-- The bindings with each expression a splice produced, which GHC puts at
-- the splice's own span, replaced by the splice's code: what is written
-- there is the splice, not what it made (`$mkExp` is no `+`).
unexpanded :: [LHsExpr GhcTc] -> LHsBinds GhcTc -> LHsBinds GhcTc
unexpanded [] binds = binds
unexpanded splices binds = go binds
  where
    at = M.fromList [(s, written e) | e@(L l _) <- splices, RealSrcSpan s _ <- [locA l]]
    go :: forall d. Data d => d -> d
    go x
      | Just (L (l :: SrcSpanAnnA) (_ :: HsExpr GhcTc)) <- cast x,
        RealSrcSpan s _ <- locA l,
        Just e <- M.lookup s at,
        Just e' <- cast e =
          e'
      -- What a declaration splice made is kept: its bindings are real.
      | Just (L (l :: SrcSpanAnnA) (_ :: HsBindLR GhcTc GhcTc)) <- cast x, RealSrcSpan s _ <- locA l, M.member s at = x
      | leaf x = x
      | otherwise = gmapT go x

leaf :: forall a. Typeable a => a -> Bool
leaf _ =
  typeRep (Proxy :: Proxy a)
    `elem` [ typeRep (Proxy :: Proxy Type),
             typeRep (Proxy :: Proxy Coercion),
             typeRep (Proxy :: Proxy HsWrapper),
             typeRep (Proxy :: Proxy TcEvBinds),
             typeRep (Proxy :: Proxy Var),
             typeRep (Proxy :: Proxy Name),
             typeRep (Proxy :: Proxy NameSet),
             typeRep (Proxy :: Proxy FastString),
             typeRep (Proxy :: Proxy String),
             typeRep (Proxy :: Proxy SrcSpan)
           ]
#else

import Control.Exception (SomeException, evaluate, try)
import Control.Monad.IO.Class (liftIO)
import qualified Data.ByteString as BS
import Data.Containers.ListUtils (nubOrd)
import Data.Data (Data, cast, gmapQ, gmapT)
import Data.IORef
import qualified Data.Map.Strict as M
import Data.Proxy (Proxy (..))
import Data.Typeable (Typeable, typeRep)

import GHC (RenamedSource)
import GHC.Builtin.Names.TH (quoteDecName, quoteExpName, quotePatName, quoteTypeName)
import GHC.Builtin.Types (unitDataConId)
import GHC.Core.Coercion (Coercion)
import GHC.Core.Type (Type)
import GHC.Data.Bag (listToBag, unionBags)
import GHC.Data.FastString (FastString)
import GHC.Data.Maybe (expectJust)
import GHC.Driver.Plugins
import GHC.Driver.Session (DynFlags (..), GeneralFlag (Opt_PluginTrustworthy, Opt_WriteHie), gopt, gopt_set)
import GHC.Driver.Types (HscEnv, ModSummary (..), TyThing (AnId), lookupTypeEnv, runHsc)
import GHC.Hs
import GHC.Iface.Ext.Ast (enrichHie)
import GHC.Iface.Ext.Binary (writeHieFile)
import GHC.Iface.Ext.Types
import GHC.Iface.Ext.Utils (compressTypes)
import GHC.Iface.Make (mkIfaceExports)
import GHC.Tc.Module (getRenamedStuff)
import GHC.Tc.Types (TcGblEnv (..))
import GHC.Tc.Types.Evidence (HsWrapper, TcEvBinds)
import GHC.Tc.Utils.Env (lookupGlobal)
import GHC.Tc.Utils.Monad (getTopEnv)
import GHC.Types.Name (Name, getOccString, isExternalName)
import GHC.Types.Name.Set (NameSet)
import GHC.Types.SrcLoc
import GHC.Types.Var (Var, varName, varType)
import GHC.Unit.Module.Location (ModLocation (..))

-- One compile's splices, newest first, and the extended interface to write
-- over GHC's once the compile is done.
data SpliceRecords = SpliceRecords
  { recSplices :: IORef [LHsExpr GhcTc],
    recHie :: IORef (Maybe (FilePath, HieFile))
  }

newSpliceRecords :: IO SpliceRecords
newSpliceRecords = SpliceRecords <$> newIORef [] <*> newIORef Nothing

-- The settings of a compile that records into the given records.
withSpliceRecords :: SpliceRecords -> DynFlags -> DynFlags
withSpliceRecords recs dflags =
  -- A module compiled with a plugin is not inferred safe unless the plugin
  -- is trusted; this one changes nothing GHC checks.
  (gopt_set dflags Opt_PluginTrustworthy)
    {staticPlugins = StaticPlugin (PluginWithArgs (recorder recs) []) : staticPlugins dflags}

-- 9.0 keeps the static plugins in the settings (withSpliceRecords).
withSplicePlugin :: SpliceRecords -> HscEnv -> HscEnv
withSplicePlugin _ env = env

-- GHC writes its own file after the typecheck; ours replaces it afterwards.
writeSpliceHie :: SpliceRecords -> IO ()
writeSpliceHie recs = readIORef (recHie recs) >>= mapM_ (uncurry writeHieFile)

recorder :: SpliceRecords -> Plugin
recorder recs =
  defaultPlugin
    { spliceRunAction = \_ e -> liftIO (modifyIORef' (recSplices recs) (e :)) >> pure e,
      typeCheckResultAction = \_ ms tcg -> do
        env <- getTopEnv
        splices <- liftIO $ reverse <$> readIORef (recSplices recs)
        let quotes = concatMap quoteBodies (concatMap collectBrackets splices ++ collectBrackets (tcg_binds tcg))
            dflags = ms_hspp_opts ms
        case getRenamedStuff tcg of
          Just (grp, imports, exports, doc)
            | gopt Opt_WriteHie dflags && (not (null splices) || not (null quotes)) -> do
                let binds = unexpanded splices (tcg_binds tcg)
                    tcg' = tcg {tcg_binds = listToBag (map dummyBinding splices) `unionBags` binds}
                    grp' = grp {hs_splcds = map quoteDecl quotes ++ hs_splcds grp}
                    quoteSpans = [l | L (RealSrcSpan l _) _ <- quotes]
                hie <- liftIO $ extendedInterface env ms tcg' (grp', imports, exports, doc) quoteSpans
                liftIO $ writeIORef (recHie recs) (Just (ml_hie_file (ms_location ms), hie))
          _ -> pure ()
        pure tcg,
      pluginRecompile = purePlugin
    }

-- GHC's extended interface of the module (as its mkHieFile builds it),
-- with the types of the global names used inside quotes: the tree builder
-- knows only the renamed names there.
extendedInterface :: HscEnv -> ModSummary -> TcGblEnv -> RenamedSource -> [RealSrcSpan] -> IO HieFile
extendedInterface env ms tcg rn quoteSpans = do
  asts <- runHsc env $ enrichHie (tcg_binds tcg) rn (tcg_ev_binds tcg) (tcg_insts tcg) (tcg_tcs tcg)
  let inQuote ast = any (`containsSpan` nodeSpan ast) quoteSpans
      infos ast = M.elems (getSourcedNodeInfo (sourcedNodeInfo ast))
      untyped =
        nubOrd
          [ n
            | ast <- concatMap flatten (M.elems (getAsts asts)),
              inQuote ast,
              info <- infos ast,
              (Right n, IdentifierDetails Nothing _) <- M.toList (nodeIdentifiers info),
              isExternalName n
          ]
  known <- M.fromList . concat <$> mapM (\n -> map ((,) n) <$> globalType n) untyped
  let typed ast
        | inQuote ast = (children ast) {sourcedNodeInfo = SourcedNodeInfo (M.map withTypes (getSourcedNodeInfo (sourcedNodeInfo ast)))}
        | otherwise = children ast
      children ast = ast {nodeChildren = map typed (nodeChildren ast)}
      withTypes info = info {nodeIdentifiers = M.mapWithKey withType (nodeIdentifiers info)}
      withType (Right n) (IdentifierDetails Nothing ctx) | Just t <- M.lookup n known = IdentifierDetails (Just t) ctx
      withType _ d = d
      (asts', types) = compressTypes (HieASTs (M.map typed (getAsts asts)))
      file = expectJust "extendedInterface" (ml_hs_file (ms_location ms))
  src <- BS.readFile file
  pure
    HieFile
      { hie_hs_file = file,
        hie_module = ms_mod ms,
        hie_types = types,
        hie_asts = asts',
        hie_exports = mkIfaceExports (tcg_exports tcg),
        hie_hs_src = src
      }
  where
    flatten ast = ast : concatMap flatten (nodeChildren ast)
    globalType n = case lookupTypeEnv (tcg_type_env tcg) n of
      Just (AnId i) -> pure [varType i]
      Just _ -> pure []
      Nothing -> do
        r <- try (lookupGlobal env n >>= evaluate)
        pure $ case r of
          Right (AnId i) -> [varType i]
          Right _ -> []
          Left (_ :: SomeException) -> []

-- A splice expression as a binding of `()`: the tree builder covers its
-- code at its own place and gives the unit constructor no node. A
-- quasi-quote's expression is GHC's `quoteExp quoter "text"` with every part
-- at the quoted text's span: only the quoter is kept, moved to where it is
-- written, just before the text's opening bar.
dummyBinding :: LHsExpr GhcTc -> LHsBind GhcTc
dummyBinding e = L l (VarBind noExtField unitDataConId e')
  where
    e'@(L l _) = written e

-- What is written of a splice: its expression, or a quasi-quote's quoter.
written :: LHsExpr GhcTc -> LHsExpr GhcTc
written e = maybe e id (quoter e)

quoter :: LHsExpr GhcTc -> Maybe (LHsExpr GhcTc)
quoter (L (RealSrcSpan text _) (HsApp _ (L _ (HsApp _ (L _ (HsVar _ (L _ sel))) (L _ q@(HsVar _ (L _ v))))) _))
  | varName sel `elem` [quoteExpName, quotePatName, quoteTypeName, quoteDecName] =
      let line = srcSpanStartLine text
          end = srcSpanStartCol text - 1
          start = end - length (getOccString v)
          file = srcSpanFile text
          at = mkRealSrcSpan (mkRealSrcLoc file line start) (mkRealSrcLoc file line end)
       in if start >= 1 then Just (L (RealSrcSpan at Nothing) q) else Nothing
quoter _ = Nothing

-- The bindings with each expression a splice produced, which GHC puts at
-- the splice's own span, replaced by the splice's code: what is written
-- there is the splice, not what it made (`$mkExp` is no `+`).
unexpanded :: [LHsExpr GhcTc] -> LHsBinds GhcTc -> LHsBinds GhcTc
unexpanded [] binds = binds
unexpanded splices binds = go binds
  where
    at = M.fromList [(s, written e) | e@(L (RealSrcSpan s _) _) <- splices]
    go :: forall d. Data d => d -> d
    go x
      | Just (L (RealSrcSpan s _) (_ :: HsExpr GhcTc)) <- cast x,
        Just e <- M.lookup s at,
        Just e' <- cast e =
          e'
      -- What a declaration splice made is kept: its bindings are real.
      | Just (L (RealSrcSpan s _) (_ :: HsBindLR GhcTc GhcTc)) <- cast x, M.member s at = x
      | leaf x = x
      | otherwise = gmapT go x

-- The renamed code inside a quote that the tree builder can cover: the
-- body of an expression quote, typed or not.
quoteBodies :: HsBracket GhcRn -> [LHsExpr GhcRn]
quoteBodies b = case b of
  ExpBr _ e -> [e]
  TExpBr _ e -> [e]
  _ -> []

-- A quote's body as a splice declaration, which the tree builder covers
-- with its renamed names.
quoteDecl :: LHsExpr GhcRn -> LSpliceDecl GhcRn
quoteDecl e@(L l _) = L l (SpliceDecl noExtField (L l (HsUntypedSplice noExtField DollarSplice spliceName e)) ExplicitSplice)
  where
    spliceName :: Name
    spliceName = varName unitDataConId

-- Every quote in a syntax tree, those nested in other quotes too. Leaves
-- that hold no syntax (types, names, evidence, text) are not entered.
collectBrackets :: forall a. Data a => a -> [HsBracket GhcRn]
collectBrackets x = case cast x of
  Just (b :: HsBracket GhcRn) -> b : concat (gmapQ collectBrackets b)
  Nothing
    | leaf x -> []
    | otherwise -> concat (gmapQ collectBrackets x)

leaf :: forall a. Typeable a => a -> Bool
leaf _ =
  typeRep (Proxy :: Proxy a)
    `elem` [ typeRep (Proxy :: Proxy Type),
             typeRep (Proxy :: Proxy Coercion),
             typeRep (Proxy :: Proxy HsWrapper),
             typeRep (Proxy :: Proxy TcEvBinds),
             typeRep (Proxy :: Proxy Var),
             typeRep (Proxy :: Proxy Name),
             typeRep (Proxy :: Proxy NameSet),
             typeRep (Proxy :: Proxy FastString),
             typeRep (Proxy :: Proxy String),
             typeRep (Proxy :: Proxy SrcSpan)
           ]
#endif
