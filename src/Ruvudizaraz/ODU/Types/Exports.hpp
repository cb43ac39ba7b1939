// The exports index: which identifiers the known modules export, by
// occurrence name and by exporting module, built from interfaces (`.hi`),
// from compiled home modules (their `.hie` exports) and from the index
// database, merged, and updated per recompiled module.
//
// Thread-safety: `IdentInfo` and `ExportsMap` are immutable values; every
// operation returns a new value.
#pragma once

#include "ghc/DriverOutcome.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Types {

using ghc::ModuleName;
using ghc::OccName;

struct IdentInfo {
  OccName name;
  std::optional<OccName> parent;
  ModuleName identModuleName;
  friend bool operator==(const IdentInfo&, const IdentInfo&) = default;
};

struct OccNameHash {
  std::size_t operator()(const OccName& o) const noexcept {
    return o.occNameFS.hash() * 31 + static_cast<std::size_t>(o.occNameSpace);
  }
};
struct ModuleNameHash {
  std::size_t operator()(const ModuleName& m) const noexcept { return m.moduleNameFS.hash(); }
};
struct IdentInfoHash {
  std::size_t operator()(const IdentInfo& i) const noexcept;
};

using IdentSet = std::unordered_set<IdentInfo, IdentInfoHash>;

struct ExportsMap {
  std::unordered_map<OccName, IdentSet, OccNameHash> getExportsMap;
  std::unordered_map<ModuleName, IdentSet, ModuleNameHash> getModuleExportsMap;
  friend bool operator==(const ExportsMap&, const ExportsMap&) = default;
};

// A compiled home module as the index needs it: its module and exports.
struct ModGuts {
  ghc::Module mg_module;
  std::vector<ghc::AvailInfo> mg_exports;
};

ModGuts modGutsFromHie(const ghc::HieFile& hie);

// The records of one export item of module `m`, children before the type.
std::vector<IdentInfo> mkIdentInfos(const ModuleName& m, const ghc::AvailInfo& item);

// Whether a module's exports are indexed: not those of a Foo.Internal.
bool indexedModule(const ModuleName& m);

ExportsMap createExportsMap(const std::vector<ghc::ModIface>& ifaces);
ExportsMap createExportsMapMg(const std::vector<ModGuts>& guts);
// The old index with the records of every given module replaced by its new
// ones; other modules' records, under the same names too, stay. Moving the
// old index in makes the cost that of the touched keys alone. The new
// records' strings are interned in `names`, which must outlive the index.
ExportsMap updateExportsMapMg(const std::vector<ModGuts>& guts, ExportsMap old,
                              ghc::Interner& names);
// The same update made in place, for an index held under a lock: the new
// records are built (and their strings interned) before the index is
// touched, so an update that fails leaves the index as it was.
void updateExportsMapMgIn(ExportsMap& index, const std::vector<ModGuts>& guts,
                          ghc::Interner& names);
// Takes a module's names out of the index in place (a module whose file is
// gone).
void removeModuleExports(ExportsMap& index, const ModuleName& m);

std::pair<ModuleName, IdentSet> extractModuleExports(const ghc::ModIface& iface);
std::unordered_map<ModuleName, IdentSet, ModuleNameHash>
buildModuleExportMapFrom(const std::vector<ghc::ModIface>& ifaces);

// The index database's view the exports index reads.
struct ExportRow {
  OccName exportName;
  std::optional<OccName> exportParent;
};
class ExportsDb {
public:
  virtual ~ExportsDb() = default;
  virtual ghc::Outcome<std::vector<ModuleName>> getAllIndexedMods() = 0;
  virtual ghc::Outcome<std::vector<ExportRow>> getExportsForModule(const ModuleName& m) = 0;
};
// Runs one query against the database, serialising access as it sees fit.
using WithHieDb = std::function<void(const std::function<void(ExportsDb&)>&)>;

// Every indexed module's exports; the first failing query fails the whole.
ghc::Outcome<ExportsMap> createExportsMapHieDb(const WithHieDb& withDb);

// Key-wise union; the empty map is its identity.
ExportsMap merge(const ExportsMap& a, const ExportsMap& b);

std::size_t size(const ExportsMap& m);
std::size_t exportsMapSize(const ExportsMap& m);

std::string occNameText(const OccName& o);
std::string renderOcc(const OccName& o);
std::string rendered(const IdentInfo& i);
std::string moduleNameText(const IdentInfo& i);
bool isDatacon(const IdentInfo& i);
OccName mkTypeOcc(ghc::Interner& interner, std::string_view text);
OccName mkVarOrDataOcc(ghc::Interner& interner, std::string_view text);

// "IdentInfo {name = foo, parent = Just T, identModuleName = M}", in
// parentheses at precedence 11 and above.
std::string showIdentInfo(const IdentInfo& i, int prec = 0);
std::string showExportsMap(const ExportsMap& m);

} // namespace Ruvudizaraz::ODU::Types
