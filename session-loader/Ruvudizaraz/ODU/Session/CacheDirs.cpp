/*
 * Derives cache locations from the user's environment and from SHA-1 digests of what they belong
 * to. Both location functions start from userCacheDirectory and append a name holding a digest, so
 * equal inputs under the same environment give the same path. Only the database lookup touches the
 * disk.
 */
#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"

#include <cstdlib>
#include <filesystem>
#include <openssl/sha.h>

namespace Ruvudizaraz::ODU::Session {

namespace fs = std::filesystem;

std::string sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string digestOfList(const std::vector<std::string>& elements) {
  std::string bytes;
  // ["-a","-b"] is hashed as "2:-a2:-b" and ["-ab"] as "3:-ab".
  for (const auto& e : elements)
    bytes += std::to_string(e.size()) + ":" + e;
  return sha1Hex(bytes);
}

std::string userCacheDirectory() {
  // A variable that is set but empty counts as unset.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return x;
  const char* home = std::getenv("HOME");
  return (fs::path(home ? home : "/") / ".cache").string();
}

std::string getHieDbLoc(const std::string& root) {
  fs::path dir = fs::path(userCacheDirectory()) / cacheDir;
  fs::create_directories(dir);
  // The base name: the last component, empty when the root ends in '/'.
  std::string last =
      root.empty() || root.back() == '/' ? std::string() : fs::path(root).filename().string();
  // Only the last extension goes, and a leading dot is kept: "a.b.c" gives "a.b", ".config" stays
  // whole.
  if (auto dot = last.rfind('.'); dot != std::string::npos && dot > 0) last.resize(dot);
  std::string name =
      sha1Hex(root) + "-" + last + "-" + TESSEL_GHC_VERSION + "-" + hiedbDataVersion + ".hiedb";
  return (dir / name).string();
}

CacheDirs getCacheDirs(const std::string& prefix, const std::vector<std::string>& options) {
  std::string dir =
      (fs::path(userCacheDirectory()) / cacheDir / (prefix + "-" + digestOfList(options))).string();
  return {dir, dir, dir};
}

} // namespace Ruvudizaraz::ODU::Session
