// Package databases and the units they describe: reading package.conf.d
// directories (and -package-db files), the database stack of a command
// line, which units are visible under its package flags, and where an
// imported module comes from: found (with its .hi), ambiguous, in a hidden
// package, a hidden module, or not found with close names to suggest.
#pragma once

#include "ghc/DriverOutcome.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Probe.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ghc {

// "Name from unit:Original" in exposed-modules: a module another unit
// defines, offered under this unit's name.
struct ModuleReexport {
  std::string name;
  std::string fromUnit;
  std::string originalName;
  bool operator==(const ModuleReexport&) const = default;
};

struct UnitInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string abi;
  bool exposed = false;
  bool trusted = false;
  std::vector<std::string> exposedModules; // defined here
  std::vector<ModuleReexport> reexports;
  std::vector<std::string> hiddenModules;
  std::vector<std::string> importDirs;
  std::vector<std::string> libraryDirs;
  std::vector<std::string> haddockInterfaces;
  std::vector<std::string> haddockHtml;
  std::vector<std::string> depends;
  std::filesystem::path database;     // where it was read from
  std::filesystem::path registration; // the file of the database that holds it

  std::string nameVersion() const { return version.empty() ? name : name + "-" + version; }
};

struct PackageDatabase {
  std::filesystem::path path;
  std::vector<UnitInfo> units;
  // Files of the database that could not be read, with why.
  std::vector<DriverError> problems;
};

// Parses one unit description in ghc-pkg's text format. `pkgroot` replaces
// ${pkgroot} (the database's parent directory), `topdir` replaces $topdir.
Outcome<UnitInfo> parseUnitInfo(std::string_view text, const std::filesystem::path& pkgroot,
                                const std::filesystem::path& topdir = {});

// A package.conf.d directory (its *.conf files, in name order), or a file
// holding unit descriptions separated by "---" lines (an empty file or "[]"
// is an empty database).
Outcome<PackageDatabase> readPackageDatabase(const std::filesystem::path& path,
                                             const std::filesystem::path& topdir = {});

// The databases GHC would read for these flags, in stack order (later ones
// shadow earlier ones): global and user (when it exists) unless cleared or
// switched off, then -package-db paths in order. `ghcPackagePath` is the
// GHC_PACKAGE_PATH the compiler runs with: its databases replace global and
// user, or come on top of them when it ends with ':'; its first entry wins.
std::vector<std::filesystem::path>
packageDbStack(const DynFlags& flags, const GhcProbe& ghc,
               std::optional<std::filesystem::path> userDb,
               std::optional<std::string> ghcPackagePath = std::nullopt);

// The user database of a GHC: ~/.ghc/<arch>-<os>-<version>/package.conf.d.
std::optional<std::filesystem::path> userPackageDb(const GhcProbe& ghc);

// A unit GHC will not use, and why (GHC's own reasons, in the order it
// finds them: missing dependencies, cyclic ones, -ignore-package).
struct UnusableUnit {
  enum class Reason {
    IgnoredWithFlag,     // named by an -ignore-package flag
    BrokenDependencies,  // a dependency is in no database (or itself broken)
    CyclicDependencies,  // its dependencies lead back to it
    IgnoredDependencies, // a dependency is ignored (or itself unusable so)
  };
  UnitInfo unit;
  Reason reason = Reason::IgnoredWithFlag;
  // The dependencies that are gone, in the unit's order (empty for
  // IgnoredWithFlag).
  std::vector<std::string> dependencies;
};

// GHC's lines on an unusable unit in a failed import ("It is a member of
// the package ‘x-1’" and the reason), as GHC 9.0 prints them. Units are
// named by their ids: GHC's unit table, which would give the name and
// version, no longer holds them.
std::string unusableUnitText(const UnusableUnit& u);

namespace lookup {
struct Found {
  std::string unitId;     // the unit that defines the module
  std::string moduleName; // its name there (differs for a reexport or renaming)
  std::optional<std::filesystem::path> hiFile;
};
struct Ambiguous {
  std::vector<std::string> unitIds;
};
struct HiddenPackage {
  std::vector<std::string> unitIds; // not visible units exposing it
};
struct HiddenModule {
  std::vector<std::string> unitIds; // units that keep it hidden
};
struct Suggestion {
  std::string moduleName;
  std::string unitId;
  bool visible;
};
// Only units GHC will not use offer the module.
struct Unusable {
  std::vector<UnusableUnit> units;
};
struct NotFound {
  std::vector<Suggestion> suggestions; // closest first, at most three
};
} // namespace lookup

using ModuleLookup = std::variant<lookup::Found, lookup::Ambiguous, lookup::HiddenPackage,
                                  lookup::HiddenModule, lookup::Unusable, lookup::NotFound>;

// The units of a database stack with their visibility under a command line's
// package flags. Immutable once built; safe to share between threads.
class UnitState {
public:
  static UnitState build(const std::vector<PackageDatabase>& stack, const DynFlags& flags);

  const UnitInfo* lookupUnit(std::string_view id) const;
  // The unit an interface names: by id, or, for the units GHC 9.0 wires in
  // and names by their bare package name (base, ghc-prim, ...), the visible
  // unit of that package.
  const UnitInfo* lookupUnitAsNamed(std::string_view id) const;
  std::optional<std::string> unitName(std::string_view id) const;
  bool isVisible(std::string_view id) const;
  std::vector<const UnitInfo*> units() const;
  std::vector<const UnitInfo*> visibleUnits() const;
  std::vector<std::string> visibleModuleNames() const;

  // Where an import of `moduleName` resolves; `package` is the import's
  // package qualifier, when it has one. hiSuffix names the interface file
  // looked for in the defining unit's import directories.
  ModuleLookup lookupModule(std::string_view moduleName,
                            std::optional<std::string_view> package = std::nullopt,
                            std::string_view hiSuffix = "hi") const;

  // Package flags that match no unit, as GHC words it ("cannot satisfy
  // -package foo").
  const std::vector<std::string>& errors() const { return errors_; }
  // The units of the databases GHC will not use; none of them is among
  // units().
  const std::vector<UnusableUnit>& unusableUnits() const { return unusable_; }

private:
  struct Exposure {
    // Empty: every exposed module under its own name; else renamed ones
    // (new name -> name in the unit).
    std::optional<std::map<std::string, std::string>> renaming;
  };
  std::vector<UnitInfo> units_;
  std::unordered_map<std::string, std::size_t> byId_;
  std::map<std::size_t, Exposure> visible_;
  std::vector<std::string> errors_;
  std::vector<UnusableUnit> unusable_;
};

// Splits package flags into the units exposed by id that are among
// `homeUnits` (in-place units, built from source in this project) and every
// other flag; both keep the flags' order.
std::pair<std::vector<std::string>, std::vector<PackageFlag>>
filterInplaceUnits(const std::vector<std::string>& homeUnits,
                   const std::vector<PackageFlag>& flags);

// GHC's closeness measure for suggestions: restricted Damerau-Levenshtein.
std::size_t editDistance(std::string_view a, std::string_view b);

} // namespace ghc
