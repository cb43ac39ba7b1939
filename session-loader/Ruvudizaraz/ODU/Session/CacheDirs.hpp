// Where the index database and each component's generated files live: under
// the user's cache directory (XDG), in "tessel".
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
// extension>-<installed GHC version>-1.hiedb; creates the directory.
std::string getHieDbLoc(const std::string& root);

// <cache>/tessel/<prefix>-<sha1 of the options, each length-prefixed>, the
// same for all three kinds of file; nothing is created.
CacheDirs getCacheDirs(const std::string& prefix, const std::vector<std::string>& options);

// SHA-1 of the elements, each preceded by its length, so that ["-a","-b"]
// and ["-ab"] differ; lower-case hexadecimal.
std::string digestOfList(const std::vector<std::string>& elements);
std::string sha1Hex(const std::string& bytes);

} // namespace Ruvudizaraz::ODU::Session
