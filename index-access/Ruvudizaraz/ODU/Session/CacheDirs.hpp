// Where the index database and each component's generated files live: under
// the user's cache directory (XDG), in "tessel", or, when that cannot be
// written, in a private temporary directory for the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

inline constexpr const char* cacheDir = "tessel";
inline constexpr const char* hiedbDataVersion = "1";

struct CacheDirs {
  std::optional<std::string> hiCacheDir;
  std::optional<std::string> hieCacheDir;
  std::optional<std::string> oCacheDir;
  friend bool operator==(const CacheDirs&, const CacheDirs&) = default;
};

// $XDG_CACHE_HOME, else ~/.cache (not created).
std::string userCacheDirectory();

// <cache>/tessel/<sha1 of the root's UTF-8 bytes>-<root's base name without
// extension>-<the project's GHC version>-1.hiedb; creates the directory.
std::string getHieDbLoc(const std::string& root, const std::string& ghcVersion);

// <cache>/tessel/<prefix>-<sha1 of the options, each length-prefixed>, the
// same for all three kinds of file; nothing is created.
CacheDirs getCacheDirs(const std::string& prefix, const std::vector<std::string>& options);

// The same two places under `tesselDir` in place of <cache>/tessel.
std::string getHieDbLocIn(const std::string& tesselDir, const std::string& root,
                          const std::string& ghcVersion);
CacheDirs getCacheDirsIn(const std::string& tesselDir, const std::string& prefix,
                         const std::vector<std::string>& options);

// The directory of a run's caches. The user's <cache>/tessel when it can be
// made and a file created in it; otherwise a fresh private directory (mode
// 0700) in the temporary directory, removed with this value, and the reason
// the user's could not be used. Thread-safety: immutable once chosen.
class CacheRoot {
public:
  static CacheRoot choose();
  CacheRoot(CacheRoot&& other) noexcept;
  CacheRoot(const CacheRoot&) = delete;
  CacheRoot& operator=(const CacheRoot&) = delete;
  CacheRoot& operator=(CacheRoot&&) = delete;
  ~CacheRoot();

  const std::string& dir() const { return dir_; }
  // Why the user's cache directory is not used; nothing when it is.
  const std::optional<std::string>& unusable() const { return unusable_; }

private:
  CacheRoot(std::string dir, std::optional<std::string> unusable, bool owned)
      : dir_(std::move(dir)), unusable_(std::move(unusable)), owned_(owned) {}
  std::string dir_;
  std::optional<std::string> unusable_;
  bool owned_ = false; // a private directory of ours, removed at the end
};

// SHA-1 of the elements, each preceded by its length, so that ["-a","-b"]
// and ["-ab"] differ; lower-case hexadecimal.
std::string digestOfList(const std::vector<std::string>& elements);
std::string sha1Hex(const std::string& bytes);

} // namespace Ruvudizaraz::ODU::Session
