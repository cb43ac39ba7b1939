-- Test oracle: reads a .hie file with the installed GHC's own reader and prints
-- it in the neutral text form that ghc/test/HieDumpText.cpp also prints from
-- our reader. Sets and maps are printed sorted by their text, since their
-- in-memory order depends on uniques. Usage: HieDump FILE.hie prints the
-- file; HieDump --queries FILE.hie prints the results of GHC's own queries
-- (reference map with scopes and bind sites, smallest nodes at points).
-- Builds with GHC 9.0 and 9.6 (their APIs differ in the name cache, exports,
-- field labels, AST paths and type literals).
{-# LANGUAGE CPP #-}
module Main (main) where

import Data.Bits (xor)
import qualified Data.ByteString as BS
import Data.Char (ord)
import Data.IORef
import Data.List (intercalate, sort, sortOn)
import qualified Data.Map as M
import qualified Data.Set as S
import Data.Word (Word64)
import GHC.Builtin.Utils (knownKeyNames)
import GHC.Data.FastString (FastString, unpackFS)
#if !MIN_VERSION_ghc(9,6,0)
import GHC.Iface.Env (NameCacheUpdater (..))
#endif
import GHC.Iface.Ext.Binary (HieFileResult (..), readHieFile)
import GHC.Iface.Ext.Types
import GHC.Iface.Ext.Utils (generateReferencesMap, getBindSiteFromContext, getScopeFromContext, selectSmallestContaining, sourcedNodeIdents)
import GHC.Iface.Type
import GHC.Types.Avail (AvailInfo (..))
#if MIN_VERSION_ghc(9,6,0)
import GHC.Types.Avail (GreName (..))
import GHC.Data.FastString (LexicalFastString (..))
import Language.Haskell.Syntax.Basic (FieldLabelString (..))
#endif
import GHC.Types.Basic (PromotionFlag (..), TupleSort (..))
import GHC.Types.FieldLabel
import GHC.Types.Name
import GHC.Types.Name.Cache (initNameCache)
import GHC.Types.SrcLoc
#if MIN_VERSION_ghc(9,6,0)
import GHC.Types.Var (ForAllTyFlag (..), Specificity (..))
#else
import GHC.Types.Unique.Supply (mkSplitUniqSupply)
import GHC.Types.Var (ArgFlag (..), Specificity (..))
#endif
import GHC.Unit.Module (Module, moduleName, moduleNameString, moduleUnit)
import GHC.Unit.Types (unitString)
import qualified Data.Array as A
import Numeric (showHex)
import System.Environment (getArgs)
import System.IO

main :: IO ()
main = do
  argv <- getArgs
  hSetEncoding stdout utf8
  let (path, printer) = case argv of
        ["--queries", p] -> (p, queries . hie_file_result)
        [p] -> (p, dump)
        _ -> error "usage: HieDump [--queries] FILE.hie"
#if MIN_VERSION_ghc(9,6,0)
  nc <- initNameCache 'z' knownKeyNames
  r <- readHieFile nc path
#else
  us <- mkSplitUniqSupply 'z'
  ref <- newIORef (initNameCache us knownKeyNames)
  let ncu = NCU (\f -> atomicModifyIORef' ref f)
  r <- readHieFile ncu path
#endif
  putStr (unlines (printer r))

dump :: HieFileResult -> [String]
dump r =
  [ "hie " ++ show (hie_file_result_version r) ++ " " ++ map (toEnum . fromIntegral) (BS.unpack (hie_file_result_ghc_version r))
  , "file " ++ hie_hs_file f
  , "module " ++ modl (hie_module f)
  , "src " ++ show (BS.length src) ++ " " ++ showHex (fnv src) ""
  ]
    ++ [ "type " ++ show i ++ " " ++ ty t | (i, t) <- A.assocs (hie_types f)]
    ++ map (("export " ++) . avail) (hie_exports f)
    ++ concat [("ast " ++ unpackFS p) : node 0 a | (p, a) <- sortedAsts f]
  where
    f = hie_file_result r
    src = hie_hs_src f

fnv :: BS.ByteString -> Word64
fnv = BS.foldl' (\h b -> (h `xor` fromIntegral b) * 1099511628211) 14695981039346656037

modl :: Module -> String
modl m = unitString (moduleUnit m) ++ ":" ++ moduleNameString (moduleName m)

name :: Name -> String
name n
  | isExternalName n =
      (if isWiredInName n then "wired:" else "ext:") ++ modl (nameModule n) ++ ":" ++ occ ++ "@" ++ srcSpan (nameSrcSpan n)
  | otherwise = "int:" ++ occ ++ "@" ++ srcSpan (nameSrcSpan n)
  where
    o = nameOccName n
    sp = occNameSpace o
    ns | isDataConNameSpace sp = "d"
       | isTcClsNameSpace sp = "tc"
       | isTvNameSpace sp = "tv"
       | otherwise = "v"
    occ = ns ++ ":" ++ occNameString o

srcSpan :: SrcSpan -> String
srcSpan (RealSrcSpan s _) = span' s
srcSpan (UnhelpfulSpan r) = case r of
  UnhelpfulNoLocationInfo -> "?noloc"
  UnhelpfulWiredIn -> "?wired"
  UnhelpfulInteractive -> "?interactive"
  UnhelpfulGenerated -> "?generated"
  UnhelpfulOther fs -> "?other:" ++ unpackFS fs

span' :: RealSrcSpan -> String
span' s =
  unpackFS (srcSpanFile s) ++ ":" ++ show (srcSpanStartLine s) ++ ":" ++ show (srcSpanStartCol s)
    ++ "-" ++ show (srcSpanEndLine s) ++ ":" ++ show (srcSpanEndCol s)

mspan :: Maybe RealSrcSpan -> String
mspan = maybe "-" span'

list :: [String] -> String
list xs = "[" ++ intercalate "," xs ++ "]"

args :: HieArgs TypeIndex -> String
args (HieArgs xs) = list [(if v then "+" else "-") ++ show i | (v, i) <- xs]

ty :: HieTypeFlat -> String
ty t = case t of
  HTyVarTy n -> "tyvar " ++ name n
  HAppTy a xs -> "app " ++ show a ++ " " ++ args xs
  HTyConApp (IfaceTyCon n (IfaceTyConInfo p s)) xs ->
    "tycon " ++ name n ++ " " ++ (if p == IsPromoted then "1" else "0") ++ " " ++ sort' s ++ " " ++ args xs
  HForAllTy ((n, k), fl) b -> "forall " ++ name n ++ " " ++ show k ++ " " ++ flag fl ++ " " ++ show b
  HFunTy m a b -> "fun " ++ show m ++ " " ++ show a ++ " " ++ show b
  HQualTy a b -> "qual " ++ show a ++ " " ++ show b
  HLitTy (IfaceNumTyLit n) -> "numlit " ++ show n
  HLitTy (IfaceStrTyLit s) -> "strlit " ++ unpackFS s
#if MIN_VERSION_ghc(9,6,0)
  HLitTy (IfaceCharTyLit c) -> "charlit " ++ show (ord c)
#endif
  HCastTy a -> "cast " ++ show a
  HCoercionTy -> "coercion"
  where
    sort' IfaceNormalTyCon = "normal"
    sort' (IfaceTupleTyCon a ts) = "tuple/" ++ show a ++ "/" ++ case ts of
      BoxedTuple -> "boxed"
      UnboxedTuple -> "unboxed"
      ConstraintTuple -> "constraint"
    sort' (IfaceSumTyCon a) = "sum/" ++ show a
    sort' IfaceEqualityTyCon = "equality"
    flag Required = "req"
    flag (Invisible SpecifiedSpec) = "spec"
    flag (Invisible InferredSpec) = "inf"

-- A field label: label/duplicate fields on/selector, and "/nosel" when the
-- field has no selector function (NoFieldSelectors, 9.2 on).
avail :: AvailInfo -> String
#if MIN_VERSION_ghc(9,6,0)
avail (Avail (NormalGreName n)) = "avail " ++ name n
avail (Avail (FieldGreName l)) = "availfield " ++ fieldLabel l
avail (AvailTC n gs) =
  "availtc " ++ name n ++ " " ++ list [name p | NormalGreName p <- gs] ++ " " ++ list [fieldLabel l | FieldGreName l <- gs]

fieldLabel :: FieldLabel -> String
fieldLabel l =
  unpackFS (field_label (flLabel l)) ++ "/" ++ (if flHasDuplicateRecordFields l == DuplicateRecordFields then "1" else "0")
    ++ "/" ++ name (flSelector l) ++ (if flHasFieldSelector l == FieldSelectors then "" else "/nosel")
#else
avail (Avail n) = "avail " ++ name n
avail (AvailTC n ps fs) = "availtc " ++ name n ++ " " ++ list (map name ps) ++ " " ++ list (map fieldLabel fs)

fieldLabel :: FieldLabel -> String
fieldLabel l = unpackFS (flLabel l) ++ "/" ++ (if flIsOverloaded l then "1" else "0") ++ "/" ++ name (flSelector l)
#endif

node :: Int -> HieAST TypeIndex -> [String]
node d a =
  (ind ++ "node " ++ span' (nodeSpan a))
    : concat [info o ni | (o, ni) <- M.toAscList (getSourcedNodeInfo (sourcedNodeInfo a))]
    ++ concatMap (node (d + 1)) (nodeChildren a)
  where
    ind = replicate (2 * d) ' '
    info o ni =
      (ind ++ " info " ++ (case o of SourceInfo -> "source"; GeneratedInfo -> "generated"))
        : sort [ind ++ "  ann " ++ unpackFS c ++ " " ++ unpackFS t | (c, t) <- map annotation (S.toList (nodeAnnotations ni))]
        ++ [ind ++ "  types " ++ unwords (map show (nodeType ni))]
        ++ sort [ind ++ "  ident " ++ ident i ++ " : " ++ maybe "-" show (identType dt) ++ " | " ++ intercalate " ; " (sort (map ctx (S.toList (identInfo dt)))) | (i, dt) <- M.toList (nodeIdentifiers ni)]

#if MIN_VERSION_ghc(9,6,0)
annotation :: NodeAnnotation -> (FastString, FastString)
annotation (NodeAnnotation c t) = (c, t)
#else
annotation :: (FastString, FastString) -> (FastString, FastString)
annotation = id
#endif

ident :: Identifier -> String
ident (Left m) = "mod:" ++ moduleNameString m
ident (Right n) = name n

scope :: Scope -> String
scope NoScope = "none"
scope (LocalScope s) = "local(" ++ span' s ++ ")"
scope ModuleScope = "module"

ctx :: ContextInfo -> String
ctx c = case c of
  Use -> "use"
  MatchBind -> "match"
  IEThing t -> "ie:" ++ case t of
    Import -> "import"
    ImportAs -> "importas"
    ImportHiding -> "importhiding"
    Export -> "export"
  TyDecl -> "tydecl"
  ValBind b s m -> "valbind:" ++ (case b of RegularBind -> "regular"; InstanceBind -> "instance") ++ ":" ++ scope s ++ ":" ++ mspan m
  PatternBind a b m -> "patbind:" ++ scope a ++ ":" ++ scope b ++ ":" ++ mspan m
  ClassTyDecl m -> "classtydecl:" ++ mspan m
  Decl t m -> "decl:" ++ declTy t ++ ":" ++ mspan m
  TyVarBind s tv -> "tyvarbind:" ++ scope s ++ ":" ++ case tv of
    ResolvedScopes ss -> "resolved" ++ list (map scope ss)
    UnresolvedScope ns m -> "unresolved" ++ list (map name ns) ++ "(" ++ mspan m ++ ")"
  RecField r m -> "recfield:" ++ (case r of RecFieldDecl -> "decl"; RecFieldAssign -> "assign"; RecFieldMatch -> "match"; RecFieldOcc -> "occ") ++ ":" ++ mspan m
  EvidenceVarBind src s m -> "evbind:" ++ evsrc src ++ ":" ++ scope s ++ ":" ++ mspan m
  EvidenceVarUse -> "evuse"
  where
    declTy t = case t of
      FamDec -> "fam"
      SynDec -> "syn"
      DataDec -> "data"
      ConDec -> "con"
      PatSynDec -> "patsyn"
      ClassDec -> "class"
      InstDec -> "inst"
    evsrc s = case s of
      EvPatternBind -> "pattern"
      EvSigBind -> "sig"
      EvWrapperBind -> "wrapper"
      EvImplicitBind -> "implicit"
      EvInstBind sup cls -> "inst(" ++ (if sup then "1" else "0") ++ "," ++ name cls ++ ")"
      EvLetBind (EvBindDeps ns) -> "let" ++ list (map name ns)

-- The ASTs by path, sorted by the path's text.
sortedAsts :: HieFile -> [(FastString, HieAST TypeIndex)]
sortedAsts f = sortOn (unpackFS . fst) [(pathFS p, a) | (p, a) <- M.toList (getAsts (hie_asts f))]
  where
#if MIN_VERSION_ghc(9,6,0)
    pathFS (LexicalFastString p) = p
#else
    pathFS = id
#endif

queries :: HieFile -> [String]
queries f =
  sort ["ref " ++ ident i ++ " => " ++ intercalate " ; " (map occ os) | (i, os) <- M.toList refs]
    ++ concat [points p a | (p, a) <- sortedAsts f]
  where
    refs = generateReferencesMap (map snd (sortedAsts f))
    occ (sp, dt) =
      span' sp ++ " " ++ maybe "-" show (identType dt) ++ " " ++ list (sort (map ctx cs))
        ++ " scopes=" ++ list (sort [maybe "-" (list . map scope) (getScopeFromContext c) | c <- cs])
        ++ " bind=" ++ list (sort [mspan (getBindSiteFromContext c) | c <- cs])
      where
        cs = S.toList (identInfo dt)
    points p a =
      [ "point " ++ unpackFS p ++ ":" ++ show l ++ ":" ++ show c ++ " -> " ++ at l c
      | (l, c) <- S.toList (S.fromList (starts a))
      ]
      where
        at l c = case selectSmallestContaining (mkRealSrcSpan (mkRealSrcLoc p l c) (mkRealSrcLoc p l c)) a of
          Nothing -> "none"
          Just n ->
            span' (nodeSpan n) ++ " ids="
              ++ list (sort [ident i ++ " " ++ maybe "-" show (identType d) ++ " " ++ list (sort (map ctx (S.toList (identInfo d))))
                            | (i, d) <- M.toList (sourcedNodeIdents (sourcedNodeInfo n))])
    starts a = (srcSpanStartLine (nodeSpan a), srcSpanStartCol (nodeSpan a)) : concatMap starts (nodeChildren a)
