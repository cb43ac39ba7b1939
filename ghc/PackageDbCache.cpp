// The table of package databases read; see PackageDbCache.hpp.
#include "ghc/PackageDbCache.hpp"

#include "ghc/FileStamp.hpp"

#include <algorithm>
#include <vector>

namespace ghc {
namespace fs = std::filesystem;

namespace {

void addStamp(std::string& out, const fs::path& p) {
  out += p.filename().string() + ':' + fileStamp(p).value_or("-") + '\n';
}

// The state of a database's files: the directory (a file added or removed
// changes its time) and every file in it, or the one file.
std::string stampOf(const fs::path& path) {
  std::string out;
  addStamp(out, path);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(path, ec))
    files.push_back(e.path());
  if (ec) return {};
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    addStamp(out, f);
  return out;
}

} // namespace

Outcome<PackageDatabase> PackageDatabaseCache::read(const fs::path& path, const fs::path& topdir) {
  const auto key = std::pair{path.string(), topdir.string()};
  const std::string stamp = stampOf(path);
  if (!stamp.empty()) {
    std::lock_guard lock(mutex_);
    if (auto it = table_.find(key); it != table_.end() && it->second.first == stamp)
      return it->second.second;
  }
  auto db = readPackageDatabase(path, topdir);
  // A database that changed while it was read is read again next time.
  const bool steady = db && !stamp.empty() && stampOf(path) == stamp;
  std::lock_guard lock(mutex_);
  ++parses_;
  if (steady) table_[key] = {stamp, db.value()};
  return db;
}

std::size_t PackageDatabaseCache::parses() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

} // namespace ghc
