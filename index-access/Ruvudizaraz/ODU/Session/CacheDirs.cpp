/*
 * Turns a project root or a list of options into repeatable cache paths, and picks the directory
 * they can live under. The plain getters supply the user's cache directory and delegate to their
 * In forms, which take the base directory as an argument. CacheRoot::choose tests the user's
 * directory by writing to it and falls back to a temporary one, whose lifetime is tied to the
 * returned object.
 */
#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <openssl/sha.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Session {

namespace fs = std::filesystem;

std::string sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // High half first, so the byte 0xA3 becomes "a3" and the 20-byte digest 40 characters.
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string digestOfList(const std::vector<std::string>& elements) {
  std::string bytes;
  // The lengths mark the boundaries: {"-a", "-b"} hashes "2:-a2:-b", while {"-ab"} hashes "3:-ab".
  for (const auto& e : elements)
    bytes += std::to_string(e.size()) + ":" + e;
  return sha1Hex(bytes);
}

std::string userCacheDirectory() {
  // An empty variable counts as unset.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return x;
  const char* home = std::getenv("HOME");
  return (fs::path(home ? home : "/") / ".cache").string();
}

std::string getHieDbLocIn(const std::string& tesselDir, const std::string& root,
                          const std::string& ghcVersion) {
  fs::path dir(tesselDir);
  // This overload throws when the directory cannot be made, unlike the probe in whyUnwritable.
  fs::create_directories(dir);
  // The base name: the last component, empty when the root ends in '/'.
  std::string last =
      root.empty() || root.back() == '/' ? std::string() : fs::path(root).filename().string();
  // Cuts the last extension only: "a.b.c" becomes "a.b", and ".config" stays whole. Roots that
  // then share a name still differ by the digest of the full root.
  if (auto dot = last.rfind('.'); dot != std::string::npos && dot > 0) last.resize(dot);
  std::string name =
      sha1Hex(root) + "-" + last + "-" + ghcVersion + "-" + hiedbDataVersion + ".hiedb";
  return (dir / name).string();
}

std::string getHieDbLoc(const std::string& root, const std::string& ghcVersion) {
  return getHieDbLocIn((fs::path(userCacheDirectory()) / cacheDir).string(), root, ghcVersion);
}

CacheDirs getCacheDirsIn(const std::string& tesselDir, const std::string& prefix,
                         const std::vector<std::string>& options) {
  std::string dir = (fs::path(tesselDir) / (prefix + "-" + digestOfList(options))).string();
  return {dir, dir, dir};
}

CacheDirs getCacheDirs(const std::string& prefix, const std::vector<std::string>& options) {
  return getCacheDirsIn((fs::path(userCacheDirectory()) / cacheDir).string(), prefix, options);
}

namespace {

// Why files cannot be made in `dir` (made first when missing); nothing when
// they can. A probe file is the only sure test: permissions, read-only
// mounts and full quotas all show only when writing.
std::optional<std::string> whyUnwritable(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  // The process id keeps concurrent processes from sharing a probe file.
  std::string probe = (dir / (".probe-" + std::to_string(::getpid()))).string();
  int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write in " + dir.string() + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

} // namespace

CacheRoot CacheRoot::choose() {
  fs::path user = fs::path(userCacheDirectory()) / cacheDir;
  auto why = whyUnwritable(user);
  if (!why) return CacheRoot(user.string(), std::nullopt, false);
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "tessel-cache-XXXXXX").string();
  if (ec) tmpl = "/tmp/tessel-cache-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // Nowhere to fall back to: the user's directory stays, and its failures
  // show where it is used.
  if (!::mkdtemp(buf.data())) return CacheRoot(user.string(), std::nullopt, false);
  return CacheRoot(std::string(buf.data()), std::move(why), true);
}

CacheRoot::CacheRoot(CacheRoot&& other) noexcept
    : dir_(std::move(other.dir_)), unusable_(std::move(other.unusable_)), owned_(other.owned_) {
  // Without this, the moved-from object's destructor would delete the directory the new owner is
  // using.
  other.owned_ = false;
}

CacheRoot::~CacheRoot() {
  if (!owned_) return;
  // Errors are dropped because a destructor must not throw.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

} // namespace Ruvudizaraz::ODU::Session
