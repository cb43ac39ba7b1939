// The exports index: builders, merge, the per-module update, name texts.
#include "Ruvudizaraz/ODU/Types/Exports.hpp"

#include "ghc/PprType.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace Ruvudizaraz::ODU::Types {
namespace {

// The first record under a key creates its set; an equal record added again is dropped by the set.
template <class Map, class Key> void addTo(Map& m, const Key& k, const IdentInfo& i) {
  m[k].insert(i);
}

// Each record is entered in both maps, under its name and under its module. removeModuleExports
// relies on this pairing to find a module's records by name.
ExportsMap build(const std::vector<IdentInfo>& records) {
  ExportsMap out;
  for (const auto& r : records) {
    addTo(out.getExportsMap, r.name, r);
    addTo(out.getModuleExportsMap, r.identModuleName, r);
  }
  return out;
}

void appendExports(std::vector<IdentInfo>& out, const ModuleName& m,
                   const std::vector<ghc::AvailInfo>& items) {
  for (const auto& item : items)
    for (auto& r : mkIdentInfos(m, item))
      out.push_back(std::move(r));
}

// Sets under a key present on both sides are joined, not replaced, and equal records collapse into
// one.
template <class Map> void unionInto(Map& into, const Map& from) {
  for (const auto& [k, set] : from)
    into[k].insert(set.begin(), set.end());
}

// Wraps the name as an internal one without a module, so that the printer has no module to qualify
// it with.
std::string showOccArg(const OccName& o) {
  return ghc::printOutputable(ghc::Name{0, ghc::NameSort::Internal, std::nullopt, o, {}});
}

// The elements come in the hash set's order, so the text of equal sets may differ.
std::string showSet(const IdentSet& s) {
  std::string out = "fromList [";
  bool first = true;
  for (const auto& i : s) {
    if (!first) out += ",";
    first = false;
    out += showIdentInfo(i);
  }
  return out + "]";
}

} // namespace

// Covers the same three fields as the equality, so equal records hash alike. The multiplications
// make the position of a field count, and the added 1 sets a present parent apart from an absent
// one, which contributes 0.
std::size_t IdentInfoHash::operator()(const IdentInfo& i) const noexcept {
  std::size_t h = OccNameHash{}(i.name);
  h = h * 1000003u ^ (i.parent ? OccNameHash{}(*i.parent) + 1 : 0);
  return h * 1000003u ^ ModuleNameHash {}(i.identModuleName);
}

ModGuts modGutsFromHie(const ghc::HieFile& hie) {
  return {hie.hie_module, hie.hie_exports};
}

// A plain item gives one record without a parent. For a type T with pieces T, A, B and field f the
// result is A, B and f with parent T, then T itself without a parent. If the pieces are only A,
// the type is not exported: A gets no parent and T no record.
std::vector<IdentInfo> mkIdentInfos(const ModuleName& m, const ghc::AvailInfo& item) {
  if (auto* a = std::get_if<ghc::Avail>(&item)) return {{a->name.nameOccName, std::nullopt, m}};
  const auto& tc = std::get<ghc::AvailTC>(item);
  std::vector<IdentInfo> out;
  // The type counts as exported only when it stands first among the pieces; the loop below then
  // starts at 1 to leave it for the end.
  bool typeExported = !tc.pieces.empty() && tc.pieces.front() == tc.name;
  std::optional<OccName> parent;
  if (typeExported) parent = tc.name.nameOccName;
  for (std::size_t i = typeExported ? 1 : 0; i < tc.pieces.size(); ++i)
    out.push_back({tc.pieces[i].nameOccName, parent, m});
  for (const auto& f : tc.fields)
    out.push_back({f.flSelector.nameOccName, parent, m});
  if (typeExported) out.push_back({tc.name.nameOccName, std::nullopt, m});
  return out;
}

// Only the ending counts: "Foo.Internal" is left out, while "Foo.Internal.Bar" stays, as does a
// bare "Internal", whose 8 characters are shorter than the 9 of the suffix.
bool indexedModule(const ModuleName& m) {
  std::string_view t = m.moduleNameFS.view();
  constexpr std::string_view suffix = ".Internal";
  return !(t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix);
}

ExportsMap createExportsMap(const std::vector<ghc::ModIface>& ifaces) {
  std::vector<IdentInfo> records;
  for (const auto& i : ifaces)
    if (indexedModule(i.mi_module.moduleName))
      appendExports(records, i.mi_module.moduleName, i.mi_exports);
  return build(records);
}

namespace {
// The records of the indexed modules among `guts`.
std::vector<IdentInfo> gutsRecords(const std::vector<ModGuts>& guts) {
  std::vector<IdentInfo> records;
  for (const auto& g : guts)
    if (indexedModule(g.mg_module.moduleName))
      appendExports(records, g.mg_module.moduleName, g.mg_exports);
  return records;
}
} // namespace

ExportsMap createExportsMapMg(const std::vector<ModGuts>& guts) {
  return build(gutsRecords(guts));
}

ExportsMap updateExportsMapMg(const std::vector<ModGuts>& guts, ExportsMap old,
                              ghc::Interner& names) {
  updateExportsMapMgIn(old, guts, names);
  return old;
}

// Walks the module's own records to reach just the names it exports, instead of scanning the whole
// name map. A module not in the index changes nothing.
void removeModuleExports(ExportsMap& index, const ModuleName& m) {
  auto it = index.getModuleExportsMap.find(m);
  if (it == index.getModuleExportsMap.end()) return;
  for (const auto& r : it->second) {
    auto byName = index.getExportsMap.find(r.name);
    if (byName == index.getExportsMap.end()) continue;
    byName->second.erase(r);
    // A name left without records loses its key, since exportsMapSize counts keys and the maps'
    // equality compares them.
    if (byName->second.empty()) index.getExportsMap.erase(byName);
  }
  // Must come last: the loop reads its records from this very entry.
  index.getModuleExportsMap.erase(it);
}

void updateExportsMapMgIn(ExportsMap& out, const std::vector<ModGuts>& guts, ghc::Interner& names) {
  // The compiled module's strings may belong to a session's interner, which
  // dies with the session while the index lives on: a key whose text is gone
  // hashes to garbage and breaks the table.
  auto own = [&](const OccName& o) {
    return OccName{o.occNameSpace, names.intern(o.occNameFS.view())};
  };
  // These are copies, so interning their strings anew leaves the caller's guts untouched. Name,
  // parent and module all have to be replaced, as each is kept in the index.
  std::vector<IdentInfo> records = gutsRecords(guts);
  for (auto& r : records) {
    r.name = own(r.name);
    if (r.parent) r.parent = own(*r.parent);
    r.identModuleName = ModuleName{names.intern(r.identModuleName.moduleNameFS.view())};
  }
  // Built only after the strings were replaced, so that the keys of both maps use the interner
  // that lives as long as the index.
  ExportsMap fresh = build(records);
  // Every recompiled module is replaced, also one that now exports nothing
  // (and so has no key in the new index).
  for (const auto& g : guts)
    if (indexedModule(g.mg_module.moduleName)) removeModuleExports(out, g.mg_module.moduleName);
  // Joined only after all removals; the other way round, removing a module would take out its new
  // records too. A module given twice ends up with the records of both entries.
  unionInto(out.getExportsMap, fresh.getExportsMap);
  unionInto(out.getModuleExportsMap, fresh.getModuleExportsMap);
}

// Applies no indexedModule filter, unlike the builders of the index, so a Foo.Internal gets its
// set here as well.
std::pair<ModuleName, IdentSet> extractModuleExports(const ghc::ModIface& iface) {
  std::vector<IdentInfo> records;
  appendExports(records, iface.mi_module.moduleName, iface.mi_exports);
  return {iface.mi_module.moduleName, IdentSet(records.begin(), records.end())};
}

std::unordered_map<ModuleName, IdentSet, ModuleNameHash>
buildModuleExportMapFrom(const std::vector<ghc::ModIface>& ifaces) {
  std::unordered_map<ModuleName, IdentSet, ModuleNameHash> out;
  for (const auto& i : ifaces) {
    auto [m, set] = extractModuleExports(i);
    // Interfaces of the same module are joined under one key.
    out[m].insert(set.begin(), set.end());
  }
  return out;
}

// The module list is read in one query and each module's rows in a further one. The callbacks pass
// results and errors out through captured locals, so withDb must have run its callback by the time
// it returns.
ghc::Outcome<ExportsMap> createExportsMapHieDb(const WithHieDb& withDb) {
  std::optional<ghc::DriverError> failed;
  std::vector<ModuleName> mods;
  withDb([&](ExportsDb& db) {
    auto r = db.getAllIndexedMods();
    if (r)
      mods = r.value();
    else
      failed = r.error();
  });
  if (failed) return *failed;
  std::vector<IdentInfo> records;
  for (const auto& m : mods) {
    // Skipped before the query, so no database access is spent on a module that is not indexed.
    if (!indexedModule(m)) continue;
    withDb([&](ExportsDb& db) {
      auto rows = db.getExportsForModule(m);
      if (!rows) {
        failed = rows.error();
        return;
      }
      for (const auto& row : rows.value())
        records.push_back({row.exportName, row.exportParent, m});
    });
    // Checked after each module, so the first failure ends the work and the records gathered so
    // far are dropped.
    if (failed) return *failed;
  }
  return build(records);
}

ExportsMap merge(const ExportsMap& a, const ExportsMap& b) {
  ExportsMap out = a;
  unionInto(out.getExportsMap, b.getExportsMap);
  unionInto(out.getModuleExportsMap, b.getModuleExportsMap);
  return out;
}

// Counts records, while exportsMapSize counts distinct names: one name exported by two modules
// gives 2 here and 1 there. A record sits under a single name, so none is counted twice.
std::size_t size(const ExportsMap& m) {
  std::size_t n = 0;
  for (const auto& [k, s] : m.getExportsMap)
    n += s.size();
  return n;
}

std::size_t exportsMapSize(const ExportsMap& m) {
  return m.getExportsMap.size();
}

// Puts operators in parentheses. A data constructor is an operator when it starts with ':' or is
// "->", so ":|" becomes "(:|)" while "Just" and "[]" stay bare; in the other namespaces isLexSym
// decides. An empty data constructor name stays empty.
std::string occNameText(const OccName& o) {
  std::string_view t = o.occNameFS.view();
  bool symbolic = o.occNameSpace == ghc::NameSpace::DataName
                      ? !t.empty() && (t == "->" || t.front() == ':')
                      : ghc::isLexSym(t);
  return symbolic ? "(" + std::string(t) + ")" : std::string(t);
}

std::string renderOcc(const OccName& o) {
  return o.occNameFS.str();
}

std::string rendered(const IdentInfo& i) {
  return occNameText(i.name);
}

std::string moduleNameText(const IdentInfo& i) {
  return i.identModuleName.moduleNameFS.str();
}

bool isDatacon(const IdentInfo& i) {
  return i.name.occNameSpace == ghc::NameSpace::DataName;
}

OccName mkTypeOcc(ghc::Interner& interner, std::string_view text) {
  return {ghc::NameSpace::TcClsName, interner.intern(text)};
}

// Chooses the namespace from the first character: ':' or an upper or title case letter means a
// data constructor, anything else a variable. So "Foo" and ":+" are constructors, "foo", "_x" and
// "+" variables, and so is an empty text.
OccName mkVarOrDataOcc(ghc::Interner& interner, std::string_view text) {
  bool data = false;
  if (!text.empty()) {
    if (text.front() == ':') {
      data = true;
    } else {
      UChar32 c = 0;
      int32_t at = 0;
      // Decodes a whole code point, so that capitals outside ASCII are recognised. Ill-formed
      // UTF-8 gives a negative value, which the test below treats as a variable.
      U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()),
              c);
      data = c >= 0 && (u_isupper(c) || u_istitle(c));
    }
  }
  return {data ? ghc::NameSpace::DataName : ghc::NameSpace::VarName, interner.intern(text)};
}

std::string showIdentInfo(const IdentInfo& i, int prec) {
  std::string s = "IdentInfo {name = " + showOccArg(i.name) + ", parent = " +
                  (i.parent ? "Just " + showOccArg(*i.parent) : std::string("Nothing")) +
                  ", identModuleName = " + i.identModuleName.moduleNameFS.str() + "}";
  return prec >= 11 ? "(" + s + ")" : s;
}

// Entries follow the hash maps' order, so the text is for reading, not for comparing two indexes.
std::string showExportsMap(const ExportsMap& m) {
  std::string occ, mod;
  for (const auto& [k, s] : m.getExportsMap)
    occ += (occ.empty() ? "" : ", ") + renderOcc(k) + " :-> " + showSet(s);
  for (const auto& [k, s] : m.getModuleExportsMap)
    mod += (mod.empty() ? "" : ", ") + k.moduleNameFS.str() + " :-> " + showSet(s);
  return "ExportsMap { getExportsMap = [" + occ + "] getModuleExportsMap = [" + mod + "] }";
}

} // namespace Ruvudizaraz::ODU::Types
