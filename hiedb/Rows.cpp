// Content hashes and the text forms of occurrence names.
#include "hiedb/Rows.hpp"

#include <array>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <openssl/evp.h>

namespace hiedb {

namespace {

// Lets MdCtx free the digest context on every return path of fileHash, early error returns
// included.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Packs the first 16 digest bytes, most significant first: a digest starting 01 02 leaves 0x0102
// in the top two bytes of `high`, so hex() prints the bytes in digest order.
Fingerprint fromDigest(const unsigned char* d) {
  Fingerprint f;
  for (int i = 0; i < 8; ++i)
    f.high = (f.high << 8) | d[i];
  for (int i = 8; i < 16; ++i)
    f.low = (f.low << 8) | d[i];
  return f;
}

} // namespace

// Zero padding keeps the length at 32, which fromHex requires: high = 1 prints as fifteen zeros
// and a 1.
std::string Fingerprint::hex() const {
  return fmt::format("{:016x}{:016x}", high, low);
}

std::optional<Fingerprint> Fingerprint::fromHex(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Fingerprint f;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    std::uint64_t d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
    // Digits 0 to 15 fill `high` and the rest `low`; each shift makes room for four bits, so "1f"
    // goes 0x1, then 0x1f.
    std::uint64_t& w = i < 16 ? f.high : f.low;
    w = (w << 4) | d;
  }
  return f;
}

Fingerprint bytesHash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_md5(), nullptr);
  return fromDigest(digest.data());
}

Result<Fingerprint> fileHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{ErrorKind::Io, 0, fmt::format("cannot open {}", path)};
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    return Error{ErrorKind::Io, 0, "cannot start an MD5 digest"};
  std::array<char, 1 << 16> buf{};
  while (in) {
    in.read(buf.data(), buf.size());
    // The last, short read sets the fail bit yet still delivers bytes, so the count decides what
    // is hashed: 70000 bytes arrive as 65536, then 4464.
    const auto n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  // Reaching the end sets only the eof and fail bits; bad() singles out a real read error.
  if (in.bad()) return Error{ErrorKind::Io, 0, fmt::format("cannot read {}", path)};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
  return fromDigest(digest.data());
}

Occ occOf(const ghc::OccName& occ) {
  return Occ{occ.occNameSpace, occ.occNameFS.str()};
}

std::string occText(const Occ& occ) {
  char tag = 'v';
  switch (occ.space) {
  case ghc::NameSpace::VarName:
    tag = 'v';
    break;
  case ghc::NameSpace::DataName:
    tag = 'c';
    break;
  case ghc::NameSpace::TcClsName:
    tag = 't';
    break;
  case ghc::NameSpace::TvName:
    tag = 'z';
    break;
  }
  return fmt::format("{}:{}", tag, occ.name);
}

Occ parseOcc(std::string_view text) {
  // Needs at least one character after the colon, so "v:" is taken as a bare name. "c::+" gives
  // the constructor ":+", while an unknown tag such as "x:foo" falls through and keeps its whole
  // text as the name.
  if (text.size() > 2 && text[1] == ':') {
    const std::string name(text.substr(2));
    switch (text[0]) {
    case 'v':
      return Occ{ghc::NameSpace::VarName, name};
    case 'c':
      return Occ{ghc::NameSpace::DataName, name};
    case 't':
      return Occ{ghc::NameSpace::TcClsName, name};
    case 'z':
      return Occ{ghc::NameSpace::TvName, name};
    default:
      break;
    }
  }
  const std::string name(text);
  const unsigned char first = name.empty() ? 'a' : static_cast<unsigned char>(name[0]);
  if (first == ':') return Occ{ghc::NameSpace::DataName, name};
  const bool upper = first >= 'A' && first <= 'Z';
  return Occ{upper ? ghc::NameSpace::TcClsName : ghc::NameSpace::VarName, name};
}

} // namespace hiedb
