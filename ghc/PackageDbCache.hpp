// Package databases read once per state of their files. Every component
// load asks for the global and user databases again; reading and parsing
// each registration costs far more than looking at the files' times, so a
// database is parsed again only when its directory or one of its files
// changed (modification time and size).
//
// Thread-safety: `read` may be called from any thread; one lock guards the
// table, and a database is parsed outside it.
#pragma once

#include "ghc/Packages.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ghc {

class PackageDatabaseCache {
public:
  // As readPackageDatabase, from the table while the files are unchanged.
  Outcome<PackageDatabase> read(const std::filesystem::path& path,
                                const std::filesystem::path& topdir = {});
  // How many times a database was parsed (not served from the table).
  std::size_t parses() const;

private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, PackageDatabase>> table_;
  std::size_t parses_ = 0;
};

} // namespace ghc
