// Documentation lookup and the documentation map; see Documentation.hpp.
#include "Ruvudizaraz/ODU/Spans/Documentation.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/LookupName.hpp"
#include "ghc/PprType.hpp"
#include "lsp/Uri.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <system_error>

namespace Ruvudizaraz::ODU::Spans {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
  // With an error code the check reports false for an unreadable or missing path, where the other
  // overload would throw.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The information of a unit named as interfaces name it.
const ghc::UnitInfo* unitInfoOf(const GHC::Compat::HscEnv& env, const ghc::Unit& u) {
  if (u.kind != ghc::UnitKind::RealUnit) return nullptr; // a signature hole has none
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return nullptr;
  return env.hsc_unit_env->ue_units->lookupUnitAsNamed(u.unitId.unitIdFS.str());
}

// The page of a module, searched once per session.
std::optional<fs::path> memoPage(const DocSession& session, const ghc::Module& module, int kind) {
  const PageMaker& maker = kind == 0 ? PageMaker(docPagePath) : PageMaker(sourcePagePath);
  // Without a memo every call searches the file system.
  if (!session.pages) return findHaddockPage(maker, session, module);
  auto key = std::make_tuple(module.moduleUnit.unitId.unitIdFS.str(),
                             module.moduleName.moduleNameFS.str(), kind);
  {
    // The lock covers only the map, not the search that follows, so slow file access does not
    // block other threads. Two threads may then search for the same page.
    std::lock_guard lock(session.pages->mutex);
    if (auto it = session.pages->found.find(key); it != session.pages->found.end())
      return it->second;
  }
  auto page = findHaddockPage(maker, session, module);
  std::lock_guard lock(session.pages->mutex);
  // If another thread was faster, emplace keeps its entry. A search without result is stored too,
  // so a module that has no page is not searched again while the memo lives.
  session.pages->found.emplace(std::move(key), page);
  return page;
}

bool sameModule(const ghc::Module& a, const ghc::Module& b) {
  return a.moduleUnit == b.moduleUnit && a.moduleName == b.moduleName;
}

} // namespace

std::shared_ptr<ghc::IfaceCache>
DocInterfaces::forNames(const std::shared_ptr<ghc::NameCache>& names) {
  std::lock_guard lock(mutex_);
  // Replacing `held_` does not disturb earlier callers: the pointers they hold share ownership of
  // the old pair of caches, which goes when the last of them does.
  if (!held_ || held_->names != names) held_ = std::make_shared<Held>(names);
  // The cache refers to the name cache: the pointer keeps both alive.
  return std::shared_ptr<ghc::IfaceCache>(held_, &held_->cache);
}

DocSession sessionDocSession(GHC::Compat::HscEnv env, std::shared_ptr<ghc::IfaceCache> ifaces) {
  // The closures below share this one copy of the environment, so it lives as long as any of them
  // and copying the session does not copy it.
  auto shared = std::make_shared<const GHC::Compat::HscEnv>(std::move(env));
  DocSession s;
  s.getDocsBatch = [shared,
                    ifaces](const std::vector<ghc::Name>& names) -> std::optional<DocsBatch> {
    auto batch = Core::Compile::getDocsBatch(*shared, *ifaces, names);
    if (!batch) return std::nullopt; // the batch failed as a whole
    return std::move(batch).value();
  };
  s.lookupUnit = [shared](const ghc::Unit& u) { return unitInfoOf(*shared, u); };
  s.lookupName = [shared, ifaces](const ghc::Name& n) -> std::shared_ptr<const ghc::TyThing> {
    auto thing = Core::Compile::lookupName(*shared, *ifaces, n);
    if (!thing) return nullptr;
    return std::make_shared<const ghc::TyThing>(std::move(*thing));
  };
  return s;
}

TcGblEnv tcGblEnvFromIface(const ghc::ModIface& iface) {
  TcGblEnv env;
  env.tcg_mod = iface.mi_module;
  // Left unset when the interface has no documentation section; mkDocMap then adds no
  // documentation for the module's own names.
  if (iface.hasDocs) env.tcg_decl_docs = iface.mi_decl_docs;
  for (auto& thing : Core::Compile::ifaceTyThings(iface)) {
    // The name is copied out first because the thing is moved in the same call below, where the
    // order of evaluating the arguments is not fixed.
    ghc::Name name = thing.name;
    env.tcg_type_env.emplace_back(std::move(name),
                                  std::make_shared<const ghc::TyThing>(std::move(thing)));
  }
  return env;
}

std::vector<SpanDoc> getDocumentationsTryGhc(const DocSession& session,
                                             const std::vector<ghc::Name>& names) {
  if (!session.getDocsBatch) return {};
  std::optional<DocsBatch> batch = session.getDocsBatch(names);
  if (!batch) return {};
  std::vector<SpanDoc> out;
  // Results are matched to names by position, so the shorter of the two lists sets the limit.
  std::size_t n = std::min(batch->size(), names.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Links are looked up whether or not a comment exists: a name without one still yields a
    // SpanDocText that holds only links.
    SpanDocUris links = nameDocLinks(session, names[i]);
    const auto* docs = std::get_if<ghc::NameDocs>(&(*batch)[i]);
    if (docs && docs->declDoc)
      out.push_back(SpanDoc{SpanDocString{{*docs->declDoc}, std::move(links)}});
    else
      out.push_back(SpanDoc{SpanDocText{{}, std::move(links)}});
  }
  return out;
}

SpanDoc getDocumentationTryGhc(const DocSession& session, const ghc::Name& name) {
  auto docs = getDocumentationsTryGhc(session, {name});
  // The list is empty when the session has no batch function or the batch failed.
  return docs.empty() ? emptySpanDoc() : std::move(docs.front());
}

SpanDocUris nameDocLinks(const DocSession& session, const ghc::Name& name) {
  SpanDocUris out;
  // A name without a module is local, so it has no page.
  if (!name.nameModule) return out;
  auto doc = memoPage(session, *name.nameModule, 0);
  auto src = memoPage(session, *name.nameModule, 1);
  // Anchors are written as haddock writes them: `<$>` is "-60--36--62-".
  std::string rendered = haddockAnchor(ghc::printOutputable(name));
  ghc::NameSpace ns = name.nameOccName.occNameSpace;
  // The documentation page keeps values and types apart by a prefix, the source page does not: for
  // a rendered name "map" the fragments are "#v:map" and "#map".
  std::string selector =
      (ns == ghc::NameSpace::VarName || ns == ghc::NameSpace::DataName) ? "v:" : "t:";
  if (doc) out.spanDocUriDoc = lsp::filePathToUri(doc->string()).getUri + "#" + selector + rendered;
  if (src) out.spanDocUriSrc = lsp::filePathToUri(src->string()).getUri + "#" + rendered;
  return out;
}

fs::path docPagePath(const fs::path& dir, const std::string& name) {
  return dir / (name + ".html");
}

fs::path sourcePagePath(const fs::path& dir, const std::string& name) {
  return dir / "src" / (name + ".html");
}

std::vector<std::string> moduleFileNames(const std::string& moduleName) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = moduleName.find('.', start);
    // For the last part `dot` is npos, and substr cuts the oversized count to the rest of the
    // string.
    parts.push_back(moduleName.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::vector<std::string> out;
  // Longest names come first because findHaddockPage stops at the first file that exists. With one
  // part left both separators give the same string, hence the repeated last entry.
  for (std::size_t len = parts.size(); len >= 1; --len) {
    for (const char* sep : {".", "-"}) {
      std::string joined;
      for (std::size_t i = 0; i < len; ++i)
        joined += (i ? sep : "") + parts[i];
      out.push_back(std::move(joined));
    }
  }
  return out;
}

std::vector<fs::path> unitHaddockDirs(const ghc::UnitInfo& unit) {
  std::vector<fs::path> out;
  for (const auto& f : unit.haddockInterfaces) {
    fs::path dir = fs::path(f).parent_path();
    // An interface file named without a directory lies in the current one; an empty path is
    // replaced by "." to say so.
    out.push_back(dir.empty() ? fs::path(".") : dir);
  }
  for (const auto& d : unit.haddockHtml)
    out.push_back(fs::path(d));
  return out;
}

std::string haddockAnchor(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    auto b = static_cast<unsigned char>(name[i]);
    if (std::isalnum(b) || b == ':' || b == '_' || b == '.') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The leading byte gives the length of a UTF-8 sequence; a byte that cannot start one counts
    // as a single character.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six bits. For the arrow with bytes E2 86 92 the value goes 0x2,
    // 0x86, 0x2192, so the anchor is "-8594-". The bounds check stops at a sequence cut off by the
    // end of the name.
    for (int k = 1; k < len && i + k < name.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    out += "-" + std::to_string(static_cast<std::uint32_t>(c)) + "-";
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::optional<fs::path> findHaddockPage(const PageMaker& page, const DocSession& session,
                                        const ghc::Module& module) {
  const ghc::UnitInfo* unit = session.lookupUnit ? session.lookupUnit(module.moduleUnit) : nullptr;
  if (!unit) return std::nullopt;
  std::vector<std::string> variants =
      moduleFileNames(std::string(module.moduleName.moduleNameFS.view()));
  // Directories form the outer loop: all file names are tried in one before the next, so even a
  // shortened name in an earlier directory wins over the full name in a later one.
  for (const fs::path& dir : unitHaddockDirs(*unit))
    for (const std::string& v : variants) {
      fs::path candidate = page(dir, v);
      if (!isFile(candidate)) continue;
      std::error_code ec;
      fs::path canonical = fs::canonical(candidate, ec);
      // The file was found, so a failure to resolve its path still returns the candidate as it was
      // built.
      return ec ? candidate : canonical;
    }
  return std::nullopt;
}

Core::DocAndKindMap mkDocMap(const DocSession& session, const Core::RefMap& refMap,
                             const TcGblEnv& env) {
  // Without a documentation section (a module with no comments at all)
  // the map still holds imported documentation and the kinds hover needs.
  Core::DocAndKindMap out;
  if (env.tcg_decl_docs)
    for (const auto& [name, doc] : *env.tcg_decl_docs)
      out.getDocMap.insert_or_assign(
          name, std::make_shared<const SpanDoc>(SpanDoc{SpanDocString{{doc}, {}}}));

  // Pointers to the keys of `refMap`, which must stay unchanged while this function runs. Entries
  // whose identifier is not a name are left out.
  std::vector<const ghc::Name*> names;
  for (const auto& [ident, occurrences] : refMap)
    if (const auto* n = std::get_if<ghc::Name>(&ident)) names.push_back(n);

  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const ghc::Name& n = **it;
    // Names of this module are skipped so that the lookup does not overwrite the comments inserted
    // above.
    if (!n.nameModule || sameModule(*n.nameModule, env.tcg_mod)) continue;
    // Each name is a batch of its own, so a failed batch costs only that name its documentation.
    // It still gets an entry, the empty one.
    out.getDocMap.insert_or_assign(
        n, std::make_shared<const SpanDoc>(getDocumentationTryGhc(session, n)));
  }

  for (const auto& [name, thing] : env.tcg_type_env)
    out.getKindMap.insert_or_assign(name, thing);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const ghc::Name& n = **it;
    if (n.nameOccName.occNameSpace != ghc::NameSpace::TcClsName) continue;
    // The module's own things are in the map already and take precedence; only the remaining
    // type-level names cost an interface lookup.
    if (out.getKindMap.count(n) || !session.lookupName) continue;
    // A name whose lookup finds nothing gets no entry, so readers find no null things from this
    // step.
    if (auto thing = session.lookupName(n)) out.getKindMap.emplace(n, std::move(thing));
  }
  return out;
}

std::vector<SpanDoc> getDocumentation() {
  return {};
}

} // namespace Ruvudizaraz::ODU::Spans
