// What the installed compiler is and supports: its version, library
// directory, settings (--info), language extensions and command-line
// options, asked once per executable and cached.
#pragma once

#include "ghc/DriverOutcome.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ghc {

class PackageDatabaseCache;

struct GhcProbe {
  std::filesystem::path executable;                      // absolute
  std::string version;                                   // --numeric-version, e.g. "9.0.2"
  std::filesystem::path libdir;                          // --print-libdir
  std::vector<std::pair<std::string, std::string>> info; // --info, in order
  std::vector<std::string> extensions;                   // --supported-extensions
  std::vector<std::string> options;                      // --show-options

  std::optional<std::string> infoValue(std::string_view key) const;
  // "Global Package DB" of --info, or <libdir>/package.conf.d.
  std::filesystem::path globalPackageDb() const;
  bool supportsExtension(std::string_view name) const {
    return extensionSet.count(std::string(name));
  }
  bool hasOption(std::string_view flag) const { return optionSet.count(std::string(flag)); }

  std::unordered_set<std::string> extensionSet;
  std::unordered_set<std::string> optionSet;
  // The package databases this compiler's sessions read, shared by all of
  // them; none for a probe made by hand (each read then parses).
  std::shared_ptr<PackageDatabaseCache> packageDatabases;
};

struct ProbeError {
  std::string executable; // the path or name tried
  std::string message;
};

// The pairs of `ghc --info`, a Haskell list of string pairs; nothing when the
// text is not one.
std::optional<std::vector<std::pair<std::string, std::string>>> parseInfo(std::string_view text);

// Probes once per executable (by absolute path and modification time) and
// shares the result. Thread-safe.
class ProbeCache {
public:
  ProbeCache() = default;
  // Also keeps each answer in a file under `store`, read back by later
  // processes while the compiler's program, binary and settings files are
  // unchanged: asking costs five compiler starts at every server start.
  explicit ProbeCache(std::optional<std::filesystem::path> store) : store_(std::move(store)) {}

  // `ghc` is a path or a name looked up in PATH.
  Outcome<std::shared_ptr<const GhcProbe>, ProbeError> probe(const std::string& ghc = "ghc",
                                                             std::stop_token stop = {});

private:
  struct Entry {
    std::string path;
    std::filesystem::file_time_type mtime;
    std::shared_ptr<const GhcProbe> probe;
  };
  std::optional<std::filesystem::path> store_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The error to report when the probed compiler is not of the version the
// system is built for (a cradle may name another ghc); none when it is.
std::optional<ProbeError> checkVersion(const GhcProbe& ghc, std::string_view expected);

// Probes without caching.
Outcome<std::shared_ptr<const GhcProbe>, ProbeError> probeGhc(const std::string& ghc,
                                                              std::stop_token stop = {});

} // namespace ghc
