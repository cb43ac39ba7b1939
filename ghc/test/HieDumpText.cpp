// Printing of the neutral text form; sets and maps sorted by their text, as
// the oracle does.
#include "HieDumpText.hpp"

#include "HieTestSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <sstream>

namespace ghc::hietest {

namespace {

// Prints file, start and end, so the span {M.hs, 1, 1, 1, 10} becomes "M.hs:1:1-1:10". Most
// printers below end up here, and the oracle's output is compared as a whole string, so changing a
// separator means changing both programs.
std::string span(const RealSrcSpan& s) {
  return fmt::format("{}:{}:{}-{}:{}", s.srcSpanFile.view(), s.srcSpanStartLine, s.srcSpanStartCol,
                     s.srcSpanEndLine, s.srcSpanEndCol);
}

// Each unhelpful reason gets its own word behind a "?", which keeps these apart from a real span
// that begins with a file name. Only the last reason carries text of its own.
std::string srcSpan(const SrcSpan& s) {
  if (auto r = std::get_if<RealSrcSpan>(&s)) return span(*r);
  const auto& u = std::get<UnhelpfulSpan>(s);
  switch (u.reason) {
  case UnhelpfulSpanReason::UnhelpfulNoLocationInfo:
    return "?noloc";
  case UnhelpfulSpanReason::UnhelpfulWiredIn:
    return "?wired";
  case UnhelpfulSpanReason::UnhelpfulInteractive:
    return "?interactive";
  case UnhelpfulSpanReason::UnhelpfulGenerated:
    return "?generated";
  case UnhelpfulSpanReason::UnhelpfulOther:
    return "?other:" + u.other.str();
  }
  // Reached only if the reason holds a value outside the cases above; a reason added to the enum
  // needs its own case or it prints as this bare mark.
  return "?";
}

// An absent span prints as "-", so the colon-separated fields in ctx keep their number and place.
std::string mspan(const std::optional<RealSrcSpan>& s) {
  return s ? span(*s) : "-";
}

// The unique is left out of the text, so two names that differ only in it print alike. An external
// name adds its module, which must be present since it is dereferenced; for an internal one the
// definition span is what tells equal spellings apart.
std::string name(const Name& n) {
  std::string occ = fmt::format("{}:{}", nameSpaceName(n.nameOccName.occNameSpace),
                                n.nameOccName.occNameFS.view());
  if (n.isExternalName())
    return fmt::format("{}{}:{}@{}",
                       n.isWiredInName() ? "wired:" : "ext:", moduleString(*n.nameModule), occ,
                       srcSpan(n.nameSrcSpan));
  return fmt::format("int:{}@{}", occ, srcSpan(n.nameSrcSpan));
}

// Keeps the order of the vector: commas go between elements only, so no elements give "[]" and two
// give "[a,b]". Callers that need an order independent of storage must sort the texts themselves.
template <class T, class F> std::string list(const std::vector<T>& xs, F f) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ",";
    out += f(xs[i]);
  }
  return out + "]";
}

// The flag of each argument becomes a sign in front of its number: (true, 3) and (false, 0) print
// as "[+3,-0]".
std::string args(const HieArgs& a) {
  return list(a.args,
              [](const auto& p) { return (p.first ? "+" : "-") + std::to_string(p.second); });
}

// The final branch takes whatever alternative is not named before it, so a sort added to the
// variant would print as "equality" without a compile error. A boxed pair prints as
// "tuple/2/boxed".
std::string tyConSort(const IfaceTyConSort& s) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, IfaceNormalTyCon>)
          return "normal";
        else if constexpr (std::is_same_v<T, IfaceTupleTyCon>)
          return fmt::format("tuple/{}/{}", x.arity,
                             x.sort == TupleSort::BoxedTuple     ? "boxed"
                             : x.sort == TupleSort::UnboxedTuple ? "unboxed"
                                                                 : "constraint");
        else if constexpr (std::is_same_v<T, IfaceSumTyCon>)
          return fmt::format("sum/{}", x.arity);
        else
          return "equality";
      },
      s);
}

// Works on one table entry without recursion: the types inside it are printed as their indexes,
// which are the numbers dumpHieFile puts in front of each "type" line. As in tyConSort, the last
// branch catches every alternative not named here.
std::string type(const HieTypeFlat& t) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, HTyVarTy>)
          return "tyvar " + name(x.var);
        else if constexpr (std::is_same_v<T, HAppTy>)
          return fmt::format("app {} {}", x.fun, args(x.args));
        else if constexpr (std::is_same_v<T, HTyConApp>)
          return fmt::format(
              "tycon {} {} {} {}", name(x.tyCon.ifaceTyConName),
              x.tyCon.ifaceTyConInfo.ifaceTyConIsPromoted == PromotionFlag::IsPromoted ? 1 : 0,
              tyConSort(x.tyCon.ifaceTyConInfo.ifaceTyConSort), args(x.args));
        else if constexpr (std::is_same_v<T, HForAllTy>)
          return fmt::format("forall {} {} {} {}", name(x.var), x.kind,
                             x.flag == ArgFlag::Required    ? "req"
                             : x.flag == ArgFlag::Specified ? "spec"
                                                            : "inf",
                             x.body);
        else if constexpr (std::is_same_v<T, HFunTy>)
          return fmt::format("fun {} {} {}", x.mult, x.arg, x.res);
        else if constexpr (std::is_same_v<T, HQualTy>)
          return fmt::format("qual {} {}", x.pred, x.body);
        else if constexpr (std::is_same_v<T, HLitTy>) {
          if (auto n = std::get_if<IfaceNumTyLit>(&x.lit)) return "numlit " + n->value;
          // The character is written as its code point, so 'q' gives "charlit 113" and control or
          // non-ASCII characters cannot disturb the line-based form.
          if (auto c = std::get_if<IfaceCharTyLit>(&x.lit))
            return fmt::format("charlit {}", static_cast<std::uint32_t>(c->value));
          return "strlit " + std::get<IfaceStrTyLit>(x.lit).value.str();
        } else if constexpr (std::is_same_v<T, HCastTy>)
          return fmt::format("cast {}", x.ty);
        else
          return "coercion";
      },
      t);
}

// The "/nosel" suffix appears only when the field has no selector function, so ordinary fields
// keep the plain three-part form.
std::string fieldLabel(const FieldLabel& f) {
  return fmt::format("{}/{}/{}{}", f.flLabel.view(), f.flIsOverloaded ? 1 : 0, name(f.flSelector),
                     f.flHasFieldSelector ? "" : "/nosel");
}

// An item with a field prints the label through fieldLabel instead of the item's own name. For a
// type constructor the pieces and the fields stay two separate lists, both in stored order.
std::string avail(const AvailInfo& a) {
  if (auto v = std::get_if<Avail>(&a))
    return v->field ? "availfield " + fieldLabel(*v->field) : "avail " + name(v->name);
  const auto& tc = std::get<AvailTC>(a);
  return fmt::format("availtc {} {} {}", name(tc.name), list(tc.pieces, name),
                     list(tc.fields, fieldLabel));
}

// Only the local scope carries data, its span; whatever is neither of the first two alternatives
// prints as "module".
std::string scope(const Scope& s) {
  if (std::holds_alternative<NoScope>(s)) return "none";
  if (auto l = std::get_if<LocalScope>(&s)) return "local(" + span(l->span) + ")";
  return "module";
}

// Evidence from an instance shows its superclass flag as 1 or 0 before the class name. The last
// branch is the let binding, whose dependencies are listed in stored order.
std::string evsrc(const EvVarSource& s) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, EvPatternBind>)
          return "pattern";
        else if constexpr (std::is_same_v<T, EvSigBind>)
          return "sig";
        else if constexpr (std::is_same_v<T, EvWrapperBind>)
          return "wrapper";
        else if constexpr (std::is_same_v<T, EvImplicitBind>)
          return "implicit";
        else if constexpr (std::is_same_v<T, EvInstBind>)
          return fmt::format("inst({},{})", x.isSuperInst ? 1 : 0, name(x.cls));
        else
          return "let" + list(x.deps, name);
      },
      s);
}

std::string ctx(const ContextInfo& c) {
  // These three tables are indexed by the numeric value of their enums, so their order must follow
  // the enum declarations. A value inserted in the middle of an enum would shift the labels, and
  // one past the end would read outside the array.
  static constexpr const char* kDecl[] = {"fam", "syn", "data", "con", "patsyn", "class", "inst"};
  static constexpr const char* kIE[] = {"import", "importas", "importhiding", "export"};
  static constexpr const char* kRec[] = {"decl", "assign", "match", "occ"};
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Use>)
          return "use";
        else if constexpr (std::is_same_v<T, MatchBind>)
          return "match";
        else if constexpr (std::is_same_v<T, IEThing>)
          return std::string("ie:") + kIE[static_cast<int>(x.type)];
        else if constexpr (std::is_same_v<T, TyDecl>)
          return "tydecl";
        else if constexpr (std::is_same_v<T, ValBind>)
          return fmt::format("valbind:{}:{}:{}",
                             x.bindType == BindType::RegularBind ? "regular" : "instance",
                             scope(x.scope), mspan(x.span));
        else if constexpr (std::is_same_v<T, PatternBind>)
          return fmt::format("patbind:{}:{}:{}", scope(x.scope), scope(x.patternScope),
                             mspan(x.span));
        else if constexpr (std::is_same_v<T, ClassTyDecl>)
          return "classtydecl:" + mspan(x.span);
        else if constexpr (std::is_same_v<T, Decl>)
          return fmt::format("decl:{}:{}", kDecl[static_cast<int>(x.declType)], mspan(x.span));
        else if constexpr (std::is_same_v<T, TyVarBind>) {
          // Resolved scopes need only the list itself; unresolved ones print the names they wait
          // on and the optional span, so the two states never look the same.
          std::string tv;
          if (auto r = std::get_if<ResolvedScopes>(&x.tyVarScope))
            tv = "resolved" + list(r->scopes, scope);
          else {
            const auto& u = std::get<UnresolvedScope>(x.tyVarScope);
            tv = "unresolved" + list(u.names, name) + "(" + mspan(u.span) + ")";
          }
          return fmt::format("tyvarbind:{}:{}", scope(x.scope), tv);
        } else if constexpr (std::is_same_v<T, RecField>)
          return fmt::format("recfield:{}:{}", kRec[static_cast<int>(x.context)], mspan(x.span));
        else if constexpr (std::is_same_v<T, EvidenceVarBind>)
          return fmt::format("evbind:{}:{}:{}", evsrc(x.source), scope(x.scope), mspan(x.span));
        else
          return "evuse";
      },
      c);
}

// The "mod:" prefix keeps a module name apart from the results of name, which start with "wired:",
// "ext:" or "int:".
std::string ident(const Identifier& i) {
  if (auto m = std::get_if<ModuleName>(&i)) return "mod:" + m->moduleNameFS.str();
  return name(std::get<Name>(i));
}

// Appends the node and then, recursively, its children with two more spaces per level, so a node
// at depth 2 starts after four spaces. Annotations, contexts and identifiers are sorted by their
// text because their stored order need not match the oracle's; origins, types and children keep
// the stored order, so a difference there shows up in the comparison.
void node(std::string& out, int depth, const HieAST& a) {
  const std::string ind(2 * depth, ' ');
  out += ind + "node " + span(a.nodeSpan) + "\n";
  for (const auto& [origin, ni] : a.sourcedNodeInfo.getSourcedNodeInfo) {
    out += ind + " info " + (origin == NodeOrigin::SourceInfo ? "source" : "generated") + "\n";
    std::vector<std::string> lines;
    for (const auto& [c, t] : ni.nodeAnnotations)
      lines.push_back(ind + "  ann " + c.str() + " " + t.str());
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines)
      out += l + "\n";
    // The line is written even when there are no types, and then ends in a space. The comparison
    // is exact, so that space belongs to the format.
    out += ind + "  types ";
    for (std::size_t i = 0; i < ni.nodeType.size(); ++i)
      out += (i ? " " : "") + std::to_string(ni.nodeType[i]);
    out += "\n";
    // The vector is used again for the identifiers; without clearing it the annotations would be
    // printed a second time among them.
    lines.clear();
    for (const auto& [id, d] : ni.nodeIdentifiers) {
      std::vector<std::string> cs;
      for (const auto& c : d.identInfo)
        cs.push_back(ctx(c));
      // The contexts must be sorted before they are joined, since the joined text is part of the
      // line that is sorted below.
      std::sort(cs.begin(), cs.end());
      std::string joined;
      for (std::size_t i = 0; i < cs.size(); ++i)
        joined += (i ? " ; " : "") + cs[i];
      lines.push_back(ind + "  ident " + ident(id) + " : " +
                      (d.identType ? std::to_string(*d.identType) : "-") + " | " + joined);
    }
    std::sort(lines.begin(), lines.end());
    for (auto& l : lines)
      out += l + "\n";
  }
  for (const auto& c : a.nodeChildren)
    node(out, depth + 1, c);
}

} // namespace

// This and the next four functions only give other test files access to the printers of the
// unnamed namespace, so query results and full dumps share one spelling.
std::string spanText(const RealSrcSpan& s) {
  return span(s);
}
std::string nameText(const Name& n) {
  return name(n);
}
std::string identText(const Identifier& i) {
  return ident(i);
}
std::string contextText(const ContextInfo& c) {
  return ctx(c);
}
std::string scopeText(const Scope& s) {
  return scope(s);
}

// Reads both texts in step, counting lines from 1, and stops at the first pair that differs or
// where only one text has ended. The loop has no other exit than its returns, and one of them is
// reached at the latest when both streams run out.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ea = !std::getline(sa, la), eb = !std::getline(sb, lb);
    if (ea && eb) return "identical";
    if (ea != eb || la != lb)
      return "line " + std::to_string(line) + ":\n  ours:   " + la + "\n  oracle: " + lb;
  }
}

// The result is computed on the first call and kept for the life of the process, including the
// empty path of a failed build, so a failure is not retried.
const std::filesystem::path& oracleDumper() {
  // Built once per version of its source and shared by the test processes;
  // the finished program is renamed into place, so a reader never sees half.
  static const std::filesystem::path exe = [] {
    const std::string source = std::string(TESSEL_SOURCE_DIR) + "/ghc/test/oracle/HieDump.hs";
    std::uint64_t h = 14695981039346656037ULL;
    // Hashes the source with 64-bit FNV-1a, relying on unsigned wraparound. The hash is part of
    // the cached file name, so an edit to HieDump.hs leads to a new path and a new build. Reading
    // the bytes as unsigned matters: a signed char of 0x80 or more would be sign-extended and
    // alter the upper bits.
    for (unsigned char b : readText(source))
      h = (h ^ b) * 1099511628211ULL;
    auto cached = std::filesystem::path(TESSEL_BINARY_DIR) / "test-scratch" / "hie-oracle" /
                  fmt::format("HieDump-{:x}", h);
    if (std::filesystem::exists(cached)) return cached;
    // The build happens in a scratch directory, which also takes the object files, so nothing is
    // written beside the source.
    auto dir = scratchDir("oracle");
    auto rc = run({"ghc", "-package", "ghc", "-outputdir", dir.string(), "-o",
                   (dir / "HieDump").string(), source},
                  dir);
    if (rc.status != 0) return std::filesystem::path();
    std::filesystem::create_directories(cached.parent_path());
    std::error_code ec;
    // The error_code overload reports failure by value instead of throwing, and a failed rename
    // then counts as no oracle, just like a failed build.
    std::filesystem::rename(dir / "HieDump", cached, ec);
    return ec ? std::filesystem::path() : cached;
  }();
  return exe;
}

namespace {
// Copies the fixture directory to a scratch directory and compiles it there. The copy is flat:
// copy_file throws on a subdirectory, and also when the target already exists.
Corpus compileCorpus(const std::string& name) {
  namespace fs = std::filesystem;
  Corpus c;
  c.dir = scratchDir(name);
  std::vector<std::string> sources;
  for (const auto& e :
       fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / "test/data/hie" / name)) {
    fs::copy_file(e.path(), c.dir / e.path().filename());
    const auto ext = e.path().extension();
    // Other files, such as an include, are copied along but not passed to the compiler as sources.
    if (ext == ".hs" || ext == ".lhs") sources.push_back(e.path().filename().string());
  }
  auto rc = compileForHie(c.dir, sources);
  if (rc.status != 0) c.error = rc.output;
  // The paths are derived from the source names, so "TH.hs" maps to "hie/TH.hie", without checking
  // that the files exist. Callers must look at error first.
  for (const auto& s : sources)
    c.hie[s] = c.dir / "hie" / (fs::path(s).stem().string() + ".hie");
  return c;
}
} // namespace

const Corpus& corpus() {
  static const Corpus c = compileCorpus("corpus");
  return c;
}

const Corpus& newerFormsCorpus() {
  // The skipped result is kept like a compiled one, so the version is examined once per process.
  static const Corpus c = [] {
    const std::string& v = installedGhcVersion();
    int major = 0, minor = 0;
    // Folding the version into one number orders it correctly: 9.0.2 gives 900 and is skipped,
    // 9.6.6 gives 906 and is compiled, and 9.10 gives 910, above 9.6. An empty version fails to
    // scan and is skipped too.
    if (std::sscanf(v.c_str(), "%d.%d", &major, &minor) != 2 || major * 100 + minor < 906) {
      Corpus skipped;
      skipped.skipped = "GHC " + v + " has none of the corpus-9.6 forms";
      return skipped;
    }
    return compileCorpus("corpus-9.6");
  }();
  return c;
}

// Empty when ghc did not run successfully. The trailing line end is removed because callers
// compare the text with literals and put it into messages.
const std::string& installedGhcVersion() {
  static const std::string v = [] {
    auto rc = run({"ghc", "--numeric-version"}, std::filesystem::current_path());
    std::string out = rc.status == 0 ? rc.output : std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
      out.pop_back();
    return out;
  }();
  return v;
}

// Writes the header, types, exports and trees in a fixed order. The source text appears only as
// its size and hash, so a difference there shows as one line rather than the whole source.
std::string dumpHieFile(const HieFileResult& r) {
  const HieFile& f = r.hie_file_result;
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char b : f.hie_hs_src)
    h = (h ^ b) * 1099511628211ULL;
  std::string out = fmt::format("hie {} {}\nfile {}\nmodule {}\nsrc {} {:x}\n",
                                r.hie_file_result_version, r.hie_file_result_ghc_version,
                                f.hie_hs_file, moduleString(f.hie_module), f.hie_hs_src.size(), h);
  for (std::size_t i = 0; i < f.hie_types.size(); ++i)
    out += fmt::format("type {} {}\n", i, type(f.hie_types[i]));
  for (const auto& a : f.hie_exports)
    out += "export " + avail(a) + "\n";
  // Pointers are sorted instead of the entries, which leaves the const result untouched and avoids
  // copying whole trees.
  std::vector<const std::pair<FastString, HieAST>*> asts;
  for (const auto& a : f.hie_asts.getAsts)
    asts.push_back(&a);
  std::sort(asts.begin(), asts.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* a : asts) {
    const auto& [path, root] = *a;
    out += "ast " + path.str() + "\n";
    node(out, 0, root);
  }
  return out;
}

} // namespace ghc::hietest
