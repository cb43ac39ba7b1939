// A component's compiler session with an identity, so that rules can tell
// sessions apart cheaply, its import directories taken out (so a change of
// them alone does not look like a new session), and the package exports and
// visible module names worked out once, in the background, on first use.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {

// A computation run at most once, started by its first reader on a thread of
// its own; every reader gets the same value. Thread-safe.
template <class T> class Once {
public:
  explicit Once(std::function<T()> compute) : compute_(std::move(compute)) {}
  const T& get() {
    std::shared_future<T> f;
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        started_ = true;
        task_ = std::async(std::launch::async, compute_).share();
      }
      f = task_;
    }
    return f.get();
  }
  bool started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

private:
  mutable std::mutex mutex_;
  bool started_ = false;
  std::function<T()> compute_;
  std::shared_future<T> task_;
};

// A home module exported from an explicitly named package: the module and
// the unit that defines it.
struct PackageExport {
  std::string moduleName;
  std::string unitId;
  friend bool operator==(const PackageExport&, const PackageExport&) = default;
};

// Immutable after construction. Thread-safety: all members may be called
// from any thread.
class HscEnvEq {
public:
  using InMemoryComponents = std::vector<std::pair<std::string, ghc::DynFlags>>;

  std::uint64_t envUnique() const { return envUnique_; }
  const GHC::Compat::HscEnv& hscEnv() const { return hscEnv_; }
  const InMemoryComponents& deps() const { return deps_; }
  const std::optional<std::set<std::string>>& envImportPaths() const { return envImportPaths_; }
  // An explicit setup whose component names no targets (a direct cradle of
  // flags only): its modules are the files under its import directories.
  bool envModulesOnDisk() const { return envModulesOnDisk_; }
  // The modules of the explicitly named packages (the package's exposed and
  // re-exported modules), computed once.
  const std::vector<PackageExport>& envPackageExports() const;
  // None when the units cannot say.
  const std::optional<std::vector<std::string>>& envVisibleModuleNames() const;
  bool packageExportsStarted() const { return packageExports_->started(); }

  friend bool operator==(const HscEnvEq& a, const HscEnvEq& b) {
    return a.envUnique_ == b.envUnique_;
  }

private:
  friend std::shared_ptr<const HscEnvEq>
      newHscEnvEqWithImportPaths(std::optional<std::set<std::string>>, GHC::Compat::HscEnv,
                                 InMemoryComponents);
  friend std::shared_ptr<const HscEnvEq> updateHscEnvEq(const HscEnvEq&, GHC::Compat::HscEnv);
  friend std::shared_ptr<const HscEnvEq> newHscEnvEq(const std::string&, GHC::Compat::HscEnv,
                                                     InMemoryComponents, bool);
  HscEnvEq() = default;

  std::uint64_t envUnique_ = 0;
  GHC::Compat::HscEnv hscEnv_;
  InMemoryComponents deps_;
  std::optional<std::set<std::string>> envImportPaths_;
  bool envModulesOnDisk_ = false;
  std::shared_ptr<Once<std::vector<PackageExport>>> packageExports_;
  std::shared_ptr<Once<std::optional<std::vector<std::string>>>> visibleModuleNames_;
};

// Import directories resolved against the cradle file's directory and taken
// out of the session's flags.
// `modulesOnDisk`: the component names no targets.
std::shared_ptr<const HscEnvEq> newHscEnvEq(const std::string& cradlePath, GHC::Compat::HscEnv env,
                                            HscEnvEq::InMemoryComponents deps,
                                            bool modulesOnDisk = false);
std::shared_ptr<const HscEnvEq>
newHscEnvEqWithImportPaths(std::optional<std::set<std::string>> importPaths,
                           GHC::Compat::HscEnv env, HscEnvEq::InMemoryComponents deps);
std::shared_ptr<const HscEnvEq> newHscEnvEqPreserveImportPaths(GHC::Compat::HscEnv env,
                                                               HscEnvEq::InMemoryComponents deps);
// A new identity over a new session; the background results are shared.
std::shared_ptr<const HscEnvEq> updateHscEnvEq(const HscEnvEq& old, GHC::Compat::HscEnv env);

// The session with the import directories put back, ascending.
GHC::Compat::HscEnv hscEnvWithImportPaths(const HscEnvEq& e);

// "HscEnvEq <n>"
std::string showHscEnvEq(const HscEnvEq& e);

} // namespace Ruvudizaraz::ODU::GHC
