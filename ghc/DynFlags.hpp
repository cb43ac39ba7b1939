// The compiler's settings as a value: a GHC command line parsed into the
// parts the rest of the system reads and edits (language and extensions,
// warnings, general flags, search paths, packages and their databases,
// unit id, output directories, preprocessor options), rendered back to argv
// and fingerprinted. Flag names are classified by what the installed GHC
// says it supports.
#pragma once

#include "ghc/Probe.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ghc {

// GHC's extension facts: {"default"|"Haskell98"|"Haskell2010"|"GHC2021",
// extension, ""} for the languages' default sets and {"implies", extension,
// implied} where the implied one may be "NoX". In GHC's table order. Each
// compiler has its own ("9.0.2", "9.6.6": 9.6's default is GHC2021); an
// unknown version reads 9.0.2's.
const std::vector<std::array<std::string_view, 3>>&
extensionFacts(std::string_view compilerVersion);

struct PackageFlag {
  // The package-selecting flags of GHC, by their spelling.
  enum class Kind {
    Package,         // -package P
    PackageId,       // -package-id U
    HidePackage,     // -hide-package P
    IgnorePackage,   // -ignore-package P
    Trust,           // -trust P
    Distrust,        // -distrust P
    HideAllPackages, // -hide-all-packages
    DistrustAll,     // -distrust-all-packages
  };
  Kind kind;
  std::string argument; // may carry a renaming: "containers (Data.Map as M)"
  bool operator==(const PackageFlag&) const = default;
};

struct PackageDbFlag {
  enum class Kind { Path, Clear, NoUser, NoGlobal, User, Global };
  Kind kind;
  std::string path; // for Path
  bool operator==(const PackageDbFlag&) const = default;
};

// A plain value; copies are independent. Not synchronised: share it only as
// const.
struct DynFlags {
  // The version of the compiler the flags are for (`ghc --numeric-version`),
  // whose tables answer the queries; never rendered.
  std::string compilerVersion;
  std::optional<std::string> language; // "Haskell2010"
  // -X names in order, "NoFoo" for switched off ones.
  std::vector<std::string> extensions;
  // Whole flags in order: "-Wall", "-Wno-tabs", "-Werror=x", "-w", "-fwarn-x".
  std::vector<std::string> warningFlags;
  // Whole flags in order: "-fdefer-type-errors", "-fno-code", "-O2".
  std::vector<std::string> generalFlags;
  bool importPathsCleared = false; // a bare -i: GHC's default "." dropped
  std::vector<std::string> importPaths;
  std::vector<PackageDbFlag> packageDbs;
  std::vector<PackageFlag> packageFlags;
  std::optional<std::string> thisUnitId;
  std::optional<std::string> hiDir, hieDir, objectDir, tmpDir, stubDir, dumpDir;
  std::optional<std::string> hiSuffix, hieSuffix, objectSuffix, dynHiSuffix, dynObjectSuffix;
  // -optP options in order; addOptP puts new ones first.
  std::vector<std::string> optP;
  // -cpp, -D, -U, -I, -F, -pgmF, -optF in order.
  std::vector<std::string> preprocessorFlags;
  // Directories searched first for #include "..." (rendered as -optP-iquote).
  std::vector<std::string> quoteIncludes;
  // Everything else, as given, in order (flags with separate arguments keep
  // their argument next to them).
  std::vector<std::string> other;

  // Parses argv (without the program name).
  static DynFlags parse(const std::vector<std::string>& argv, const GhcProbe& ghc);
  std::vector<std::string> render() const;
  // Hex SHA-1 over the rendered argv with each argument length-prefixed,
  // so that {"-a","-b"} and {"-ab"} differ.
  std::string fingerprint() const;

  // Queries over the flags as GHC would apply them (later flags win).
  // The extensions in force: the language's defaults (GHC's own when no
  // language is given), then each -X flag in order with what it implies.
  std::set<std::string> enabledExtensions() const;
  bool extensionOn(std::string_view name) const;
  bool generalFlagOn(std::string_view name) const; // name without "-f"
  bool warningsAreErrors() const;
  // The directories GHC searches for home modules, "." included unless
  // cleared.
  std::vector<std::string> effectiveImportPaths() const;

  // Edits.
  void setExtension(std::string_view name, bool on);
  void setGeneralFlag(std::string_view name, bool on);
  void setImportPaths(std::vector<std::string> dirs);
  void addOptP(std::string option);
  void addIncludePathsQuote(std::string dir);
  // No warning is fatal any more; the warnings that were made fatal by
  // -Werror=X stay enabled.
  void disableWarningsAsErrors();
  void setHieDir(std::string dir) { hieDir = std::move(dir); }
  void dontWriteHieFiles() { setGeneralFlag("write-ide-info", false); }
  // Typed-hole reports the editor can read: every valid fit (no bound), up
  // to ten refinement fits of level one, sorted by subsumption, each fit a
  // bare name (no type, provenance, documentation or type applications).
  void setUpTypedHoles();

  bool operator==(const DynFlags&) const = default;
};

// Whether GHC reads the next word of a command line as this flag's argument
// (so that word is neither a flag nor a target).
bool takesSeparateArgument(std::string_view flag);

} // namespace ghc
