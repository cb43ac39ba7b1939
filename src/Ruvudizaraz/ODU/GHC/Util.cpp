// Compiler utilities: buffers, fingerprints, names, paths, files, descriptors.
#include "Ruvudizaraz/ODU/GHC/Util.hpp"

#include "ghc/ModLocation.hpp"
#include "vesk-plugin-api/Unescape.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::GHC {
namespace {

// Collects stateless helpers for sessions, byte buffers, fingerprints, names, paths and
// descriptors. The fingerprint functions differ in the bytes they assemble and all hash them
// through fingerprintFromByteString. The printing functions end in unescaped, which hands back its
// input when the escapes cannot be undone. Lookups and path questions answer with an empty
// optional, while file and descriptor operations report a DriverError.
std::string unescaped(std::string s) {
  if (auto u = vesk::plugin::unescape(s)) return *u;
  return s;
}

// The directory part of a path: without its last component and trailing
// separators; "." for a single component.
std::string directoryPart(std::string_view p) {
  auto slash = p.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view d = p.substr(0, slash);
  // For "a//b" the cut leaves "a/", which becomes "a"; the size test keeps "/" itself from being
  // emptied.
  while (d.size() > 1 && d.back() == '/')
    d.remove_suffix(1);
  // Nothing stands before the slash of "/b", whose directory is the root.
  if (d.empty()) return "/";
  return std::string(d);
}

enum class DeviceKind { RegularFile, Directory, Stream, RawDevice };

// Pipes, sockets and character devices such as terminals all count as Stream, so they can replace
// one another in hDuplicateToPrime. A descriptor that fstat rejects, a closed one for example, has
// no kind.
std::optional<DeviceKind> deviceKind(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return DeviceKind::RegularFile;
  if (S_ISDIR(st.st_mode)) return DeviceKind::Directory;
  if (S_ISBLK(st.st_mode)) return DeviceKind::RawDevice;
  return DeviceKind::Stream;
}

} // namespace

Compat::HscEnv modifyDynFlags(const std::function<ghc::DynFlags(ghc::DynFlags)>& f,
                              Compat::HscEnv env) {
  env.hsc_dflags = f(std::move(env.hsc_dflags));
  return env;
}

std::optional<ghc::UnitInfo> lookupPackageConfig(const std::string& unitId,
                                                 const Compat::HscEnv& env) {
  if (!env.hsc_unit_env || !env.hsc_unit_env->ue_units) return std::nullopt;
  if (const auto* u = env.hsc_unit_env->ue_units->lookupUnit(unitId)) return *u;
  return std::nullopt;
}

StringBuffer textToStringBuffer(std::string_view text) {
  auto bytes = std::make_shared<const std::string>(text);
  return {bytes, bytes->size(), 0};
}

StringBuffer bytestringToStringBuffer(std::string bytes) {
  auto b = std::make_shared<const std::string>(std::move(bytes));
  return {b, b->size(), 0};
}

// The view borrows the shared bytes, so some StringBuffer holding them must outlive it.
std::string_view stringBufferToByteString(const StringBuffer& b) {
  if (!b.buf) return {};
  std::string_view all(*b.buf);
  // A position past 0 with the whole length would read past the end: clamp.
  if (b.cur >= all.size()) return {};
  // The position is below the size here, so the subtraction cannot wrap: with 10 bytes, cur 8 and
  // len 5 the view holds 2 bytes.
  return all.substr(b.cur, std::min(b.len, all.size() - b.cur));
}

Fingerprint fingerprintFromByteString(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  // GHC reads the digest as two big-endian words.
  Fingerprint f;
  // Each step moves the earlier bytes up by eight bits, so digest[0] ends as the top byte of hi on
  // every host; the second loop does the same for lo with the other eight bytes of the MD5 digest.
  for (int i = 0; i < 8; ++i)
    f.hi = (f.hi << 8) | digest[i];
  for (int i = 8; i < 16; ++i)
    f.lo = (f.lo << 8) | digest[i];
  return f;
}

Fingerprint fingerprintFromStringBuffer(const StringBuffer& b) {
  return fingerprintFromByteString(stringBufferToByteString(b));
}

Fingerprint fingerprintFromPut(const std::function<void(std::string&)>& put) {
  std::string bytes;
  put(bytes);
  return fingerprintFromByteString(bytes);
}

std::string fingerprintToBS(const Fingerprint& f) {
  std::string out(16, '\0');
  // Copies the word as it lies in memory. On a little-endian host its lowest byte comes first, so
  // the result is not the digest that fingerprintFromByteString read, and it differs between hosts
  // of different byte order.
  std::memcpy(out.data(), &f.hi, 8);
  std::memcpy(out.data() + 8, &f.lo, 8);
  return out;
}

Fingerprint fingerprintFingerprints(const std::vector<Fingerprint>& fs) {
  // The words of each fingerprint as GHC stores them in memory.
  std::string bytes;
  for (const auto& f : fs)
    bytes += fingerprintToBS(f);
  return fingerprintFromByteString(bytes);
}

Fingerprint fingerprintString(std::string_view s) {
  // GHC fingerprints the string's characters as 32-bit code points, big-endian.
  std::string bytes;
  // Decoding first leaves only well-formed sequences, which is why the loop below can take a
  // character's length from its lead byte alone.
  std::string decoded = decodeUtf8Lenient(s);
  for (std::size_t i = 0; i < decoded.size();) {
    unsigned char c = static_cast<unsigned char>(decoded[i]);
    std::uint32_t cp;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte; each continuation byte adds six more. C3 A9 gives
    // 3, then 3 * 64 + 0x29 = 0xE9, written as 00 00 00 E9.
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < decoded.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(decoded[i + k]) & 0x3F);
    i += n;
    for (int sh = 24; sh >= 0; sh -= 8)
      bytes.push_back(static_cast<char>((cp >> sh) & 0xFF));
  }
  return fingerprintFromByteString(bytes);
}

std::string printOutputable(const ghc::ppr::Doc& d) {
  return unescaped(ghc::ppr::render(d, {}));
}

std::string printOutputable(const ghc::Name& n) {
  return unescaped(ghc::printOutputable(n));
}

std::string printOutputable(const ghc::IfaceTypePtr& t) {
  return unescaped(ghc::printOutputable(t));
}

std::string printRdrName(const ghc::OccName& occ) {
  std::string_view t = occ.occNameFS.view();
  // A data constructor counts as an operator by its leading colon, so ":|" becomes "(:|)" while
  // "[]" stays bare; other namespaces ask isLexSym. The emptiness test guards front().
  bool op = occ.occNameSpace == ghc::NameSpace::DataName ? (!t.empty() && t.front() == ':')
                                                         : ghc::isLexSym(t);
  std::string s = op ? "(" + std::string(t) + ")" : std::string(t);
  return unescaped(std::move(s));
}

std::string printName(const ghc::Name& n) {
  return printRdrName(n.nameOccName);
}

std::optional<std::string> moduleImportPath(std::string_view file, std::string_view moduleName) {
  const std::string dir = directoryPart(file);
  auto dot = moduleName.rfind('.');
  if (dot == std::string_view::npos) return dir;
  // Only the name's directory part is compared, never its last component with the file name. For
  // "/p/src/A/B.hs" and "A.B" the part is "A", the directory "/p/src/A" and the root "/p/src".
  std::string part = ghc::moduleNameSlashes(moduleName.substr(0, dot)).string();
  if (dir == part) return std::string(".");
  // The module's directories are whole components of the file's: "/xA/C.hs"
  // is no file of module A.C.
  if (dir.size() <= part.size() || !dir.ends_with(part) || dir[dir.size() - part.size() - 1] != '/')
    return std::nullopt;
  // Drops the separator along with the part. For "/A/B.hs" and "A.B" that leaves an empty string,
  // which the return turns into "/".
  std::string root = dir.substr(0, dir.size() - part.size() - 1);
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root.empty() ? std::string("/") : root;
}

std::optional<std::string> moduleImportPath(const Types::NormalizedFilePath& file,
                                            std::string_view moduleName) {
  return moduleImportPath(file.path, moduleName);
}

std::string decodeUtf8Lenient(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  const std::string_view replacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    // A length of 0 marks bytes that cannot start a character: continuation bytes, C0 and C1,
    // whose forms would be overlong, and F5 upwards, which lie past U+10FFFF.
    int n = c < 0x80                  ? 1
            : (c >= 0xC2 && c < 0xE0) ? 2
            : (c >= 0xE0 && c < 0xF0) ? 3
            : (c >= 0xF0 && c < 0xF5) ? 4
                                      : 0;
    // A sequence cut off by the end of the input fails here, before its missing bytes would be
    // read.
    bool ok = n > 0 && i + n <= b.size();
    for (int k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(b[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
      unsigned char c1 = static_cast<unsigned char>(b[i + 1]);
      // Overlong forms, surrogates and code points past U+10FFFF.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
          (c == 0xF4 && c1 >= 0x90))
        ok = false;
    }
    if (ok) {
      out.append(b.substr(i, n));
      i += n;
    } else {
      out.append(replacement);
      // Skips one byte only, so that a valid character after a broken sequence survives: E2 82 41
      // becomes two replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

ghc::Outcome<std::string> readFileUtf8(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ghc::DriverError{std::string("cannot read: ") + std::strerror(errno), path};
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return decodeUtf8Lenient(bytes);
}

ghc::Outcome<bool> hDuplicateToPrime(int source, int target) {
  // Both kinds are looked up before dup2, which closes whatever the target referred to; a refusal
  // for an invalid or incompatible descriptor thus leaves the target as it was.
  auto ks = deviceKind(source), kt = deviceKind(target);
  if (!ks || !kt) return ghc::DriverError{"hDuplicateTo: invalid handle", {}};
  if (*ks != *kt)
    return ghc::DriverError{"hDuplicateTo: illegal operation (handles are incompatible)",
                            "fd:" + std::to_string(source)};
  // Whatever the target had written is already in the kernel: descriptors
  // carry no user-space buffer to flush.
  if (::dup2(source, target) < 0)
    return ghc::DriverError{std::string("hDuplicateTo: ") + std::strerror(errno), {}};
  return true;
}

} // namespace Ruvudizaraz::ODU::GHC
