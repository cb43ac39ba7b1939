// The compiler session as a value: settings, the compiler executable, units,
// logger, hooks and temporary files, with pure edits of each, and the one
// way a session compiles: a one-shot `ghc -c` whose every message goes
// through the session's logger.
//
// Thread-safety: `HscEnv` is a value whose shared parts (probe, units,
// temporary files) are immutable or synchronised; copy it freely. The
// compile may run on any thread.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Logger.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/ModLocation.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Probe.hpp"
#include "ghc/ProcessGhc.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {
struct ModuleGraph;
}

namespace Ruvudizaraz::ODU::GHC::Compat {

// Code generators. There is no byte code across a process boundary: the
// interpreter backend compiles to object code.
enum class Backend { NCG, LLVM, ViaC, JavaScript, Interpreter, NoBackend };

// The session's temporary directory, made on first use and removed with the
// last copy of the session that holds it. Thread-safe.
class TmpFs {
public:
  TmpFs() = default;
  ~TmpFs();
  TmpFs(const TmpFs&) = delete;
  TmpFs& operator=(const TmpFs&) = delete;
  // A directory private to this state (mode 0700), made on first call.
  std::filesystem::path directory();
  // A fresh name in that directory with the given extension.
  std::filesystem::path newTempName(const std::string& extension);

private:
  std::mutex mutex_;
  std::filesystem::path dir_;
  unsigned next_ = 0;
};

// Settings edits around compiling the compiler applies by itself: extra
// arguments appended to every compile of the session.
struct Hooks {
  std::vector<std::string> extraArgs;
};

// One home unit: its settings, package databases and unit state.
struct HomeUnitEnv {
  std::shared_ptr<const ghc::UnitState> homeUnitEnv_units;
  std::vector<std::filesystem::path> homeUnitEnv_unit_dbs;
  ghc::DynFlags homeUnitEnv_dflags;
};

struct UnitEnv {
  // The current unit's state and databases.
  std::shared_ptr<const ghc::UnitState> ue_units;
  std::string ue_current_unit;
  std::vector<std::filesystem::path> ue_package_dbs;
  // Every home unit by id, ordered by the ids' bytes.
  std::map<std::string, HomeUnitEnv> ue_home_unit_graph;
};

// A home module the session has loaded: its interface, where its source and
// outputs are, and its object file once compiled to object code.
struct HomeModInfo {
  ghc::Module hm_module;
  ghc::HscSource hm_src = ghc::HscSource::HsSrcFile;
  std::filesystem::path hm_source_file;
  ghc::ModLocation hm_location;
  std::shared_ptr<const ghc::ModIface> hm_iface;
  std::optional<std::filesystem::path> hm_linkable;
};

// A home package table: module name to its information. Entries are
// immutable and shared: every module's session holds all the home modules
// below it, so a copy per session would grow with the square of the project.
using HomePackageTable = std::map<std::string, std::shared_ptr<const HomeModInfo>>;

// What the finder found for a module: its location and the installed module.
struct InstalledFound {
  ghc::ModLocation location;
  std::string unitId;
  std::string moduleName;
};
struct InstalledNotFound {};
using InstalledFindResult = std::variant<InstalledFound, InstalledNotFound>;

// The finder's memory: modules ("unit:Name") to what was found (immutable
// entries shared between the sessions that merge them, as in the home
// package table), and file paths to their fingerprints. Thread-safety:
// every member locks.
class FinderCache {
public:
  using ModuleMap = std::map<std::string, std::shared_ptr<const InstalledFindResult>>;
  using FileMap = std::map<std::string, ghc::Fingerprint>;
  FinderCache() = default;
  FinderCache(ModuleMap modules, FileMap files)
      : modules_(std::move(modules)), files_(std::move(files)) {}
  ModuleMap modules() const {
    std::lock_guard lock(mutex_);
    return modules_;
  }
  FileMap files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }
  void addModule(std::string key, InstalledFindResult r) {
    auto entry = std::make_shared<const InstalledFindResult>(std::move(r));
    std::lock_guard lock(mutex_);
    modules_.insert_or_assign(std::move(key), std::move(entry));
  }

private:
  mutable std::mutex mutex_;
  ModuleMap modules_;
  FileMap files_;
};

struct HscEnv {
  ghc::DynFlags hsc_dflags;
  std::shared_ptr<const ghc::GhcProbe> hsc_ghc;
  std::shared_ptr<const UnitEnv> hsc_unit_env;
  Logger hsc_logger;
  Hooks hsc_hooks;
  std::shared_ptr<TmpFs> hsc_tmpfs = std::make_shared<TmpFs>();
  // Interns the file names of logged spans; lives as long as the session.
  std::shared_ptr<ghc::Interner> hsc_interner = std::make_shared<ghc::Interner>();
  // The home modules loaded as dependencies, per home unit id.
  std::map<std::string, HomePackageTable> hsc_HUG;
  std::shared_ptr<FinderCache> hsc_FC = std::make_shared<FinderCache>();
  std::shared_ptr<const GHC::ModuleGraph> hsc_mod_graph;
  // The type-environment knot variables: whether the session has any.
  bool hsc_type_env_vars = false;
};

ghc::DynFlags setHomeUnitId_(std::string unitId, ghc::DynFlags flags);
std::string homeUnitId_(const ghc::DynFlags& flags); // "main" when unset
// Builds dynamic code (-dynamic) or not.
ghc::DynFlags setWays(bool dynamic, ghc::DynFlags flags);
ghc::DynFlags setBackend(Backend b, ghc::DynFlags flags);
std::optional<Backend> backendOf(const ghc::DynFlags& flags);
// No object code: what a linker in memory would need is compiled on demand.
ghc::DynFlags setBytecodeLinkerOptions(ghc::DynFlags flags);
ghc::DynFlags setInterpreterLinkerOptions(ghc::DynFlags flags);
bool safeImportsOn(const ghc::DynFlags& flags);

// The default backend of the compiler's target (its --info): ViaC for an
// unregisterised compiler, NCG for the architectures GHC generates native
// code for, LLVM otherwise.
Backend platformDefaultBackend(const ghc::GhcProbe& ghc);

HscEnv hscSetFlags(ghc::DynFlags flags, HscEnv env);
HscEnv hscSetUnitEnv(std::shared_ptr<const UnitEnv> units, HscEnv env);
HscEnv hscSetHooks(Hooks hooks, HscEnv env);
HscEnv putLogHook(Logger logger, HscEnv env);
// The session with a fresh temporary-file state; the old one is untouched.
HscEnv initTempFs(HscEnv env);
// The session with the home modules added to its home unit graph, each in
// turn under its module's unit, replacing one of the same name, and no
// type-environment knot variables.
HscEnv loadModulesHome(const std::vector<HomeModInfo>& infos, HscEnv env);

// The units of the session's settings: its package database stack read and
// visibility computed.
ghc::Outcome<std::shared_ptr<const UnitEnv>> initUnitEnv(const ghc::DynFlags& flags,
                                                         const ghc::GhcProbe& ghc);

// The compiler the session runs ("ghc" on PATH when it names none).
std::string ghcProgram(const HscEnv& env);
// The one-shot compile's command line after the program name, as the compile
// step runs it: `-c -ddump-json`, the settings, the session's hook arguments,
// `extra`, the source last.
std::vector<std::string> oneShotArguments(const HscEnv& env, const ghc::DynFlags& flags,
                                          const std::vector<std::string>& extra,
                                          const std::filesystem::path& source);
// `ghc -c` of one source file under the session's own settings and hooks;
// every message is logged through the session's logger before the run is
// returned.
ghc::GhcRun compileOneShot(const HscEnv& env, const std::filesystem::path& source,
                           std::stop_token stop = {}, ghc::JobSlots* slots = nullptr);

} // namespace Ruvudizaraz::ODU::GHC::Compat
