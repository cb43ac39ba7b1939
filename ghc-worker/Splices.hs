{-# LANGUAGE CPP, RankNTypes, ScopedTypeVariables #-}
-- Splice code in the extended interface. GHC 9.0's .hie has no node for the
-- code a splice runs (`$(mkExp)`, a top-level `$(mkDecls)`, the quoter of a
-- quasi-quote) nor for the inside of a quote (`[| helper 3 |]`): the splice
-- is replaced by its expansion, whose nodes sit at the splice's own span, and
-- a quote's body is left out. So hover on `mkExp` answered the expansion's
-- `+`, and a function used only in splices had no reference. GHC 9.6's has
-- nodes for the renamed code of splices and quotes, but its names there have
-- no types, a quasi-quote's quoter has none, and the expansion's nodes still
-- sit at the splice's span.
--
-- A compile on a worker records each splice expression as the typechecker
-- runs it (a static plugin: its splice action sees every one), and once the
-- module is typechecked writes the extended interface again with them: each
-- splice expression as a dummy binding beside the module's own bindings, in
-- place of what it expanded to; under 9.0 each quote's renamed body as a
-- top-level splice declaration of the renamed source; the global names
-- inside quotes (and, under 9.6, splices) get their types, which the renamed
-- code lacks. GHC's own tree building makes the nodes, so the file stays one
-- GHC writes and reads. A module without splices or quotes keeps GHC's file.
--
-- The plugin is pure (it never asks for recompilation) and trusted (it
-- does not stop safe inference), so the interface GHC writes is the one a
-- plain compile writes.
module Splices (SpliceRecords, newSpliceRecords, withSpliceRecords, withSplicePlugin, writeSpliceHie, writeHieLater) where

import Control.Exception (SomeException, evaluate, try)
import Control.Monad.IO.Class (liftIO)
import qualified Data.ByteString as BS
import Data.Containers.ListUtils (nubOrd)
import Data.Data (Data, cast, gmapT)
import Data.IORef
import qualified Data.Map.Strict as M
import Data.Proxy (Proxy (..))
import Data.Typeable (Typeable, typeRep)

import GHC.Builtin.Names.TH (quoteDecName, quoteExpName, quotePatName, quoteTypeName)
import GHC.Builtin.Types (unitDataConId)
import GHC.Core.Coercion (Coercion)
import GHC.Core.Type (Type)
import GHC.Data.Bag (listToBag, unionBags)
import GHC.Data.FastString (FastString)
import GHC.Data.Maybe (expectJust)
import GHC.Driver.Plugins
import GHC.Hs
import GHC.Iface.Ext.Ast (enrichHie, mkHieFile)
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

#if __GLASGOW_HASKELL__ >= 906
import qualified Data.Set as S
import GHC.Data.FastString (fsLit)
import qualified GHC.Data.Strict as Strict
import GHC.Driver.Env (HscEnv (..))
import GHC.Driver.Session (DynFlags, GeneralFlag (Opt_PluginTrustworthy, Opt_WriteHie), gopt, gopt_set, xopt)
import qualified GHC.LanguageExtensions as LangExt
import GHC.Types.TyThing (TyThing (AnId))
import GHC.Types.TypeEnv (lookupTypeEnv)
import GHC.Unit.Module.ModSummary (ModSummary (..))
#else
import Data.Data (gmapQ)
import GHC.Driver.Session (DynFlags (..), GeneralFlag (Opt_PluginTrustworthy, Opt_WriteHie), gopt, gopt_set)
import GHC.Driver.Types (HscEnv, ModSummary (..), TyThing (AnId), lookupTypeEnv, runHsc)
#endif

-- One compile's splices, newest first, and the extended interface to write
-- over GHC's once the compile is done. When the compile's own extended
-- interface is left to be written after it (`later`), the typechecked
-- module is kept for that instead.
data SpliceRecords = SpliceRecords
  { recSplices :: IORef [LHsExpr GhcTc],
    recHie :: IORef (Maybe (FilePath, HieFile)),
    recLater :: Bool,
    recTyped :: IORef (Maybe (HscEnv, ModSummary, TcGblEnv))
  }

newSpliceRecords :: Bool -> IO SpliceRecords
newSpliceRecords later = SpliceRecords <$> newIORef [] <*> newIORef Nothing <*> pure later <*> newIORef Nothing

-- The settings of a compile that records into the given records, and its
-- session: 9.0 keeps the static plugins in the settings, 9.6 in the session.
withSpliceRecords :: SpliceRecords -> DynFlags -> DynFlags
withSplicePlugin :: SpliceRecords -> HscEnv -> HscEnv

-- A module compiled with a plugin is not inferred safe unless the plugin
-- is trusted; this one changes nothing GHC checks.
trusted :: DynFlags -> DynFlags
trusted dflags = gopt_set dflags Opt_PluginTrustworthy

#if __GLASGOW_HASKELL__ >= 906
withSpliceRecords _ = trusted

withSplicePlugin recs env =
  env {hsc_plugins = ps {staticPlugins = StaticPlugin (PluginWithArgs (recorder recs) []) : staticPlugins ps}}
  where
    ps = hsc_plugins env
#else
withSpliceRecords recs dflags =
  (trusted dflags) {staticPlugins = StaticPlugin (PluginWithArgs (recorder recs) []) : staticPlugins dflags}

withSplicePlugin _ env = env
#endif

-- GHC writes its own file after the typecheck; ours replaces it afterwards.
writeSpliceHie :: SpliceRecords -> IO ()
writeSpliceHie recs = readIORef (recHie recs) >>= mapM_ (uncurry writeHieFile)

-- The extended interface of a compile run without GHC's own writing of it,
-- written now from the typechecked module kept: the file GHC would have
-- written (built by GHC's own function from the same typechecked module and
-- renamed source), or the one with the splices' code. False when the compile
-- never gave a typechecked module with its renamed source.
writeHieLater :: SpliceRecords -> IO Bool
writeHieLater recs = do
  typed <- readIORef (recTyped recs)
  case typed of
    Just (env, ms, tcg) | Just rn <- getRenamedStuff tcg -> do
      splices <- reverse <$> readIORef (recSplices recs)
      withSplices <- spliceInterface env ms tcg splices
      hie <- maybe (ghcsOwn env ms tcg rn) pure withSplices
      writeHieFile (ml_hie_file (ms_location ms)) hie
      pure True
    _ -> pure False
  where
#if __GLASGOW_HASKELL__ >= 906
    ghcsOwn _ ms tcg rn = mkHieFile ms tcg rn
#else
    ghcsOwn env ms tcg rn = runHsc env (mkHieFile ms tcg rn)
#endif

recorder :: SpliceRecords -> Plugin
recorder recs =
  defaultPlugin
    { spliceRunAction = \_ e -> liftIO (modifyIORef' (recSplices recs) (e :)) >> pure e,
      typeCheckResultAction = \_ ms tcg -> do
        env <- getTopEnv
        splices <- liftIO $ reverse <$> readIORef (recSplices recs)
        if recLater recs
          then liftIO $ writeIORef (recTyped recs) (Just (env, ms, tcg))
          else
            if gopt Opt_WriteHie (ms_hspp_opts ms)
              then do
                hie <- liftIO $ spliceInterface env ms tcg splices
                liftIO $ writeIORef (recHie recs) ((,) (ml_hie_file (ms_location ms)) <$> hie)
              else pure ()
        pure tcg,
      pluginRecompile = purePlugin
    }

-- The module's extended interface with its splices' code, where it has
-- splices or quotes.
spliceInterface :: HscEnv -> ModSummary -> TcGblEnv -> [LHsExpr GhcTc] -> IO (Maybe HieFile)
#if __GLASGOW_HASKELL__ >= 906
spliceInterface env ms tcg splices = case getRenamedStuff tcg of
  Just rn | not (null splices) || quoting -> do
    let tcg' = withSpliceCode splices tcg
        asts = enrichHie (tcg_binds tcg') rn (tcg_ev_binds tcg') (tcg_insts tcg') (tcg_tcs tcg')
        quoteSpans = [nodeSpan ast | ast <- nodesOf asts, any (any quote . S.toList . nodeAnnotations) (infosOf ast)]
        quote a = nodeAnnotConstr a `elem` [fsLit "HsUntypedBracket", fsLit "HsTypedBracket"]
        spliceSpans = concatMap (realSpanOf . written) splices
    if null spliceSpans && null quoteSpans
      then pure Nothing
      else Just <$> extendedInterface env ms tcg' asts (quoteSpans ++ spliceSpans)
  _ -> pure Nothing
  where
    -- Without these a module has no quote.
    quoting = any (`xopt` ms_hspp_opts ms) [LangExt.TemplateHaskell, LangExt.TemplateHaskellQuotes, LangExt.QuasiQuotes]
#else
spliceInterface env ms tcg splices = case getRenamedStuff tcg of
  Just (grp, imports, exports, doc) | not (null splices) || not (null quotes) -> do
    let tcg' = withSpliceCode splices tcg
        grp' = grp {hs_splcds = map quoteDecl quotes ++ hs_splcds grp}
    asts <- runHsc env $ enrichHie (tcg_binds tcg') (grp', imports, exports, doc) (tcg_ev_binds tcg') (tcg_insts tcg') (tcg_tcs tcg')
    Just <$> extendedInterface env ms tcg' asts (concatMap realSpanOf quotes)
  _ -> pure Nothing
  where
    quotes = concatMap quoteBodies (concatMap collectBrackets splices ++ collectBrackets (tcg_binds tcg))
#endif

-- The module's bindings with each splice's code as a dummy binding, in place
-- of what it expanded to.
withSpliceCode :: [LHsExpr GhcTc] -> TcGblEnv -> TcGblEnv
withSpliceCode splices tcg = tcg {tcg_binds = listToBag (map dummyBinding splices) `unionBags` unexpanded splices (tcg_binds tcg)}

-- GHC's extended interface of the module (as its mkHieFile builds it from
-- the trees given), with the types of the global names used inside the
-- code spans: the tree builder knows only the renamed names there.
extendedInterface :: HscEnv -> ModSummary -> TcGblEnv -> HieASTs Type -> [RealSrcSpan] -> IO HieFile
extendedInterface env ms tcg asts codeSpans = do
  let inCode ast = any (`containsSpan` nodeSpan ast) codeSpans
      untyped =
        nubOrd
          [ n
            | ast <- nodesOf asts,
              inCode ast,
              info <- infosOf ast,
              (Right n, IdentifierDetails Nothing _) <- M.toList (nodeIdentifiers info),
              isExternalName n
          ]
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
    globalType n = case lookupTypeEnv (tcg_type_env tcg) n of
      Just (AnId i) -> pure [varType i]
      Just _ -> pure []
      Nothing -> do
        r <- try (lookupGlobal env n >>= evaluate)
        pure $ case r of
          Right (AnId i) -> [varType i]
          Right _ -> []
          Left (_ :: SomeException) -> []

nodesOf :: HieASTs a -> [HieAST a]
nodesOf = concatMap flatten . M.elems . getAsts
  where
    flatten ast = ast : concatMap flatten (nodeChildren ast)

infosOf :: HieAST a -> [NodeInfo a]
infosOf = M.elems . getSourcedNodeInfo . sourcedNodeInfo

-- Where a syntax tree's nodes are: 9.6 keeps the span beside the exact-print
-- annotations.
#if __GLASGOW_HASKELL__ >= 906
type Loc = SrcSpanAnnA

spanOf :: Loc -> SrcSpan
spanOf = locA

locAt :: RealSrcSpan -> SrcAnn ann
locAt s = noAnnSrcSpan (RealSrcSpan s Strict.Nothing)
#else
type Loc = SrcSpan

spanOf :: Loc -> SrcSpan
spanOf = id

locAt :: RealSrcSpan -> SrcSpan
locAt s = RealSrcSpan s Nothing
#endif

realSpanOf :: GenLocated Loc e -> [RealSrcSpan]
realSpanOf (L l _) = [s | RealSrcSpan s _ <- [spanOf l]]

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
quoter e@(L _ (HsApp _ (L _ (HsApp _ sel q)) _))
  | [text] <- realSpanOf e,
    Just s <- varOf sel,
    varName s `elem` [quoteExpName, quotePatName, quoteTypeName, quoteDecName],
    Just v <- varOf q =
      let line = srcSpanStartLine text
          end = srcSpanStartCol text - 1
          start = end - length (getOccString v)
          file = srcSpanFile text
          at = mkRealSrcSpan (mkRealSrcLoc file line start) (mkRealSrcLoc file line end)
       in if start >= 1 then Just (L (locAt at) (HsVar noExtField (L (locAt at) v))) else Nothing
quoter _ = Nothing

-- The variable an expression names (under 9.6 through the typechecker's
-- wrappers and parentheses).
varOf :: LHsExpr GhcTc -> Maybe Var
varOf (L _ (HsVar _ (L _ v))) = Just v
#if __GLASGOW_HASKELL__ >= 906
varOf (L _ (HsPar _ _ x _)) = varOf x
varOf (L l (XExpr (WrapExpr (HsWrap _ x)))) = varOf (L l x)
#endif
varOf _ = Nothing

-- The bindings with each expression a splice produced, which GHC puts at
-- the splice's own span, replaced by the splice's code: what is written
-- there is the splice, not what it made (`$mkExp` is no `+`).
unexpanded :: [LHsExpr GhcTc] -> LHsBinds GhcTc -> LHsBinds GhcTc
unexpanded [] binds = binds
unexpanded splices binds = go binds
  where
    at = M.fromList [(s, written e) | e <- splices, s <- realSpanOf e]
    go :: forall d. Data d => d -> d
    go x
      | Just (L (l :: Loc) (_ :: HsExpr GhcTc)) <- cast x,
        RealSrcSpan s _ <- spanOf l,
        Just e <- M.lookup s at,
        Just e' <- cast e =
          e'
      -- What a declaration splice made is kept: its bindings are real.
      | Just (L (l :: Loc) (_ :: HsBindLR GhcTc GhcTc)) <- cast x, RealSrcSpan s _ <- spanOf l, M.member s at = x
      | leaf x = x
      | otherwise = gmapT go x

#if __GLASGOW_HASKELL__ < 906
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
#endif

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
