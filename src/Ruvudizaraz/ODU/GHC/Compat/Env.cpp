// Session edits, temporary files, units and the one-shot compile.
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"

#include "ghc/PackageDbCache.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace Ruvudizaraz::ODU::GHC::Compat {
namespace {

// The general flags that choose a code generator, as GHC spells them.
constexpr std::string_view kBackendFlags[] = {"-fno-code", "-fobject-code", "-fbyte-code",
                                              "-fasm",     "-fllvm",        "-fvia-C"};

// Compares whole flags, not prefixes, so a longer flag that merely begins like one of these is
// left alone by setBackend.
bool isBackendFlag(std::string_view f) {
  return std::find(std::begin(kBackendFlags), std::end(kBackendFlags), f) !=
         std::end(kBackendFlags);
}

} // namespace

TmpFs::~TmpFs() {
  // An empty path means no directory was ever made, so there is nothing to remove.
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, which a
    // destructor must not do; the error is dropped.
    std::filesystem::remove_all(dir_, ec);
  }
}

std::filesystem::path TmpFs::directory() {
  // Held across both the check and the creation, so two threads making the first call end up with
  // one directory.
  std::lock_guard lock(mutex_);
  if (dir_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessel-tmpfs-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, hence the writable buffer. If it fails, dir_
    // stays empty, the caller gets an empty path and the next call tries again.
    if (::mkdtemp(tmpl.data())) dir_ = tmpl; // mkdtemp makes it 0700
  }
  return dir_;
}

std::filesystem::path TmpFs::newTempName(const std::string& extension) {
  // Must run before the lock below is taken: directory() locks the same mutex, which is not
  // recursive.
  auto dir = directory();
  std::lock_guard lock(mutex_);
  // One counter serves every extension, so the names differ even without it: ghc_0.o, then
  // ghc_1.hi. The extension is passed without its dot, and no file is created here.
  return dir / ("ghc_" + std::to_string(next_++) + "." + extension);
}

ghc::DynFlags setHomeUnitId_(std::string unitId, ghc::DynFlags flags) {
  flags.thisUnitId = std::move(unitId);
  return flags;
}

std::string homeUnitId_(const ghc::DynFlags& flags) {
  return flags.thisUnitId.value_or("main");
}

ghc::DynFlags setWays(bool dynamic, ghc::DynFlags flags) {
  auto& o = flags.other;
  // Removing every earlier -dynamic first leaves at most one, so repeated calls don't pile up
  // flags.
  o.erase(std::remove(o.begin(), o.end(), "-dynamic"), o.end());
  if (dynamic) o.push_back("-dynamic");
  return flags;
}

ghc::DynFlags setBackend(Backend b, ghc::DynFlags flags) {
  auto& g = flags.generalFlags;
  // Old choices must go before the new one is added, or a leftover flag would remain beside it and
  // could change what backendOf reads.
  g.erase(std::remove_if(g.begin(), g.end(), [](const std::string& f) { return isBackendFlag(f); }),
          g.end());
  switch (b) {
  case Backend::NoBackend:
    g.push_back("-fno-code");
    break;
  case Backend::LLVM:
    // The order of the pair matters to backendOf, which keeps the last match: -fobject-code reads
    // as NCG, then -fllvm turns it into LLVM. Swapped, the settings would read back as NCG. The
    // ViaC pair follows the same rule.
    g.push_back("-fobject-code");
    g.push_back("-fllvm");
    break;
  case Backend::ViaC:
    g.push_back("-fobject-code");
    g.push_back("-fvia-C");
    break;
  case Backend::NCG:
  case Backend::JavaScript: // no such code generator in GHC 9.0: native code
  case Backend::Interpreter:
    // These three backends leave identical flags, so JavaScript and Interpreter both read back
    // from backendOf as NCG.
    g.push_back("-fobject-code");
    break;
  }
  return flags;
}

// The last code generator flag wins, and none is returned when the settings name no generator,
// which differs from NoBackend, an explicit -fno-code.
std::optional<Backend> backendOf(const ghc::DynFlags& flags) {
  std::optional<Backend> b;
  for (const auto& f : flags.generalFlags) {
    if (f == "-fno-code")
      b = Backend::NoBackend;
    else if (f == "-fobject-code" || f == "-fasm" || f == "-fbyte-code")
      b = Backend::NCG;
    else if (f == "-fllvm")
      b = Backend::LLVM;
    else if (f == "-fvia-C")
      b = Backend::ViaC;
  }
  return b;
}

ghc::DynFlags setBytecodeLinkerOptions(ghc::DynFlags flags) {
  return setBackend(Backend::NoBackend, std::move(flags));
}

ghc::DynFlags setInterpreterLinkerOptions(ghc::DynFlags flags) {
  return setBackend(Backend::Interpreter, std::move(flags));
}

bool safeImportsOn(const ghc::DynFlags& flags) {
  // Unsafe counts as well: the question is whether one of the Safe Haskell modes is set, not
  // whether the module is considered safe.
  return flags.extensionOn("Safe") || flags.extensionOn("Trustworthy") ||
         flags.extensionOn("Unsafe");
}

Backend platformDefaultBackend(const ghc::GhcProbe& ghc) {
  // Checked before the architecture, so an unregisterised compiler gets ViaC even on a target
  // listed below.
  if (ghc.infoValue("Unregisterised") == "YES") return Backend::ViaC;
  // A probe without this entry gives an empty string, which matches nothing below and ends at
  // LLVM.
  std::string arch = ghc.infoValue("target arch").value_or("");
  // An architecture may be printed with parameters after a space, so "ArchPPC_64 ELF_V2" matches
  // through the prefix "ArchPPC_64 ".
  static constexpr std::string_view ncg[] = {"ArchX86",    "ArchX86_64",  "ArchPPC",
                                             "ArchPPC_64", "ArchAArch64", "ArchWasm32"};
  for (auto a : ncg)
    if (arch == a || arch.rfind(std::string(a) + " ", 0) == 0) return Backend::NCG;
  if (arch == "ArchJavaScript") return Backend::JavaScript;
  return Backend::LLVM;
}

HscEnv hscSetFlags(ghc::DynFlags flags, HscEnv env) {
  // Only the settings change. The unit environment stays the one built earlier, so edits that
  // affect packages need initUnitEnv and hscSetUnitEnv too.
  env.hsc_dflags = std::move(flags);
  return env;
}

HscEnv hscSetUnitEnv(std::shared_ptr<const UnitEnv> units, HscEnv env) {
  env.hsc_unit_env = std::move(units);
  return env;
}

HscEnv hscSetHooks(Hooks hooks, HscEnv env) {
  env.hsc_hooks = std::move(hooks);
  return env;
}

HscEnv putLogHook(Logger logger, HscEnv env) {
  env.hsc_logger = std::move(logger);
  return env;
}

HscEnv initTempFs(HscEnv env) {
  // Copies of a session share one TmpFs through the pointer; replacing it gives this copy its own
  // directory, while the old one lasts until its last holder lets go.
  env.hsc_tmpfs = std::make_shared<TmpFs>();
  return env;
}

HscEnv loadModulesHome(const std::vector<HomeModInfo>& infos, HscEnv env) {
  env.hsc_type_env_vars = false;
  // Each entry is a new immutable copy, and only this session's map is changed, so other sessions
  // keep the entries they had. If infos names a module twice within a unit, the later one stays.
  for (const auto& info : infos)
    env.hsc_HUG[info.hm_module.moduleUnit.unitId.unitIdFS.str()].insert_or_assign(
        info.hm_module.moduleName.moduleNameFS.str(), std::make_shared<const HomeModInfo>(info));
  return env;
}

ghc::Outcome<std::shared_ptr<const UnitEnv>> initUnitEnv(const ghc::DynFlags& flags,
                                                         const ghc::GhcProbe& ghc) {
  auto env = std::make_shared<UnitEnv>();
  // The order of this stack is kept when the databases are read and passed to the unit state.
  env->ue_package_dbs = ghc::packageDbStack(flags, ghc, ghc::userPackageDb(ghc));
  std::vector<ghc::PackageDatabase> stack;
  for (const auto& p : env->ue_package_dbs) {
    // Uses the probe's shared cache when it has one, else reads the database directly.
    auto db = ghc.packageDatabases ? ghc.packageDatabases->read(p, ghc.libdir)
                                   : ghc::readPackageDatabase(p, ghc.libdir);
    // The first database that fails ends the whole call with its error; no partial unit
    // environment is returned.
    if (!db) return db.error();
    stack.push_back(std::move(db).value());
  }
  env->ue_units = std::make_shared<ghc::UnitState>(ghc::UnitState::build(stack, flags));
  env->ue_current_unit = homeUnitId_(flags);
  return std::shared_ptr<const UnitEnv>(std::move(env));
}

std::string ghcProgram(const HscEnv& env) {
  return env.hsc_ghc ? env.hsc_ghc->executable.string() : "ghc";
}

std::vector<std::string> oneShotArguments(const HscEnv& env, const ghc::DynFlags& flags,
                                          const std::vector<std::string>& extra,
                                          const std::filesystem::path& source) {
  // Only the hooks are taken from env; the settings come from the separate flags argument, so a
  // caller can compile under edited settings. Where GHC lets a later flag override an earlier one,
  // the hook arguments win over the settings and extra wins over both.
  std::vector<std::string> argv = {"-c", "-ddump-json"};
  for (auto& a : flags.render())
    argv.push_back(std::move(a));
  argv.insert(argv.end(), env.hsc_hooks.extraArgs.begin(), env.hsc_hooks.extraArgs.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(source.string());
  return argv;
}

ghc::GhcRun compileOneShot(const HscEnv& env, const std::filesystem::path& source,
                           std::stop_token stop, ghc::JobSlots* slots) {
  ghc::ProcessSpec spec;
  spec.argv = {ghcProgram(env)};
  for (auto& a : oneShotArguments(env, env.hsc_dflags, {}, source))
    spec.argv.push_back(std::move(a));
  ghc::GhcRun run = ghc::runGhc(spec, stop, slots);
  // Logging starts only once runGhc has returned, so hooks see the messages as a batch, not while
  // the compiler runs. The interner pointer must not be null here.
  logMessages(env.hsc_logger, *env.hsc_interner, run.messages);
  return run;
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
