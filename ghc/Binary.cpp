// GHC 9.0.2 `Binary` decoding; see Binary.hpp.
#include "ghc/Binary.hpp"

#include "ghc/KnownKey.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <limits>

namespace ghc {

// Turns a byte buffer into GHC's primitive values, names and spans, and builds the tables that
// later references index into. Composite readers call the primitives in stream order, so swapping
// two calls shifts everything after them. All share one cursor and one error slot: the first
// failure is kept, the cursor jumps to the end, and later reads yield zero or empty values. The
// string dictionary has to be read and set before anything holding a string index, and the name
// table before getName.
std::string BinaryError::text() const {
  return fmt::format("{}: offset {}: {}", file.empty() ? "<memory>" : file, offset, message);
}

ReadResult<std::vector<std::uint8_t>> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return BinaryError{path, 0, fmt::format("cannot open: {}", std::strerror(errno))};
  in.seekg(0, std::ios::end);
  // tellg gives -1 when the stream has failed or cannot seek, so the sign has to be checked before
  // the cast to an unsigned size.
  const std::streamoff len = in.tellg();
  if (len < 0) return BinaryError{path, 0, "cannot determine size"};
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len));
  // An empty file skips the read and gives an empty vector, not an error.
  if (len > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), len))
    return BinaryError{path, 0, "read failed"};
  return bytes;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 takes this branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

BinReader::BinReader(std::span<const std::uint8_t> bytes, std::string file)
    : bytes_(bytes), file_(std::move(file)) {}

void BinReader::fail(std::string message) {
  failAt(pos_, std::move(message));
}

// Keeps the invariant that after an error the cursor stands at the end. The inline getByte tests
// only the position, not the error, so this move is what sends it to endOfInput instead of handing
// out more data.
void BinReader::failAt(std::size_t offset, std::string message) {
  if (!error_) error_ = BinaryError{file_, offset, std::move(message)};
  pos_ = bytes_.size(); // every later read fails fast
}

// Refuses to move once an error is recorded; otherwise the cursor would return to readable bytes
// and later reads would yield data again. An offset equal to the size is accepted and leaves the
// cursor at the end.
bool BinReader::seek(std::size_t offset) {
  if (!ok()) return false;
  if (offset > bytes_.size()) {
    fail(fmt::format("pointer {} past end of file ({} bytes)", offset, bytes_.size()));
    return false;
  }
  pos_ = offset;
  return true;
}

// The shared exit of getByte at the end of the buffer. After an earlier failure it just returns 0,
// which decoders then take as tag 0, so a result means nothing until ok() has been checked.
std::uint8_t BinReader::endOfInput() {
  if (ok()) fail("unexpected end of file");
  return 0;
}

// The span points into the caller's buffer and lives only as long as that does. Asking for 0 bytes
// also gives an empty span, without an error, so emptiness signals failure only to callers that
// ask for a fixed, non-zero count.
std::span<const std::uint8_t> BinReader::getBytes(std::size_t n) {
  if (n > remaining()) {
    if (ok()) fail(fmt::format("unexpected end of file reading {} bytes", n));
    return {};
  }
  auto s = bytes_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::uint16_t BinReader::getWord16BE() {
  auto b = getBytes(2);
  if (b.empty()) return 0;
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t BinReader::getWord32BE() {
  auto b = getBytes(4);
  if (b.empty()) return 0;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

std::uint64_t BinReader::getWord64BE() {
  auto b = getBytes(8);
  if (b.empty()) return 0;
  std::uint64_t v = 0;
  for (auto x : b)
    v = (v << 8) | x;
  return v;
}

// Each byte carries seven bits, lowest group first, and its top bit says that another follows. The
// bytes 0xAC 0x02 give 0x2C + (2 << 7) = 44 + 256 = 300. Errors point at the first byte of the
// number, not at the one that overflowed.
std::uint64_t BinReader::getULEB128Slow(unsigned bits) {
  std::uint64_t result = 0;
  unsigned shift = 0;
  const std::size_t start = pos_;
  while (ok()) {
    const std::uint8_t b = getByte();
    if (!ok()) return 0;
    // With 32 bits the fifth byte arrives at shift 28, where four bits are left, so a payload
    // above 15 is refused. This makes the narrowing cast in getWord32 lossless and keeps the shift
    // below 64.
    if (shift >= bits || (shift > 0 && bits - shift < 7 && (b & 0x7F) >> (bits - shift) != 0)) {
      failAt(start, fmt::format("LEB128 value exceeds {} bits", bits));
      return 0;
    }
    result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if ((b & 0x80) == 0) return result;
  }
  return 0;
}

// The inline path takes only bytes below 0x40, so a single byte from 0x40 to 0x7F, a small
// negative number, is decoded here as well.
std::int64_t BinReader::getSLEB128Slow(unsigned bits) {
  std::uint64_t result = 0;
  unsigned shift = 0;
  std::uint8_t b = 0;
  const std::size_t start = pos_;
  do {
    b = getByte();
    if (!ok()) return 0;
    if (shift >= bits) {
      failAt(start, fmt::format("LEB128 value exceeds {} bits", bits));
      return 0;
    }
    result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
  } while (b & 0x80);
  // Bit 0x40 of the last byte is the sign, copied into all higher bits: the single byte 0x7F
  // becomes 0x7F | (~0 << 7), which is -1. A ten-byte number ends with shift at 70, and shifting a
  // 64-bit value that far would be undefined, hence the test.
  if (shift < 64 && (b & 0x40)) result |= ~std::uint64_t{0} << shift;
  std::int64_t v = static_cast<std::int64_t>(result);
  // Narrower widths are checked after sign extension, because the last byte can carry bits beyond
  // the width. For 16 bits the range is -32768 to 32767.
  if (bits < 64) {
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    if (v < lo || v > hi) {
      failAt(start, fmt::format("LEB128 value exceeds {} bits", bits));
      return 0;
    }
  }
  return v;
}

// Only the upper bound is checked. A surrogate passes as a value, and getString turns it into
// U+FFFD through appendUtf8.
char32_t BinReader::getChar() {
  const std::size_t start = pos_;
  const std::uint32_t c = getWord32();
  if (c > 0x10FFFF) {
    failAt(start, fmt::format("character {} out of range", c));
    return 0;
  }
  return static_cast<char32_t>(c);
}

bool BinReader::getBool() {
  const std::uint8_t b = getByte();
  if (b > 1) fail("bad Bool tag");
  return b == 1;
}

// A failed read returns 0 even where 0 lies outside [lo, hi], so callers cannot rely on the range
// before checking ok().
std::int64_t BinReader::getIntIn(std::int64_t lo, std::int64_t hi, std::string_view what) {
  const std::size_t start = pos_;
  const std::int64_t v = getInt();
  if (ok() && (v < lo || v > hi)) {
    failAt(start, fmt::format("{} {} out of range", what, v));
    return 0;
  }
  return v;
}

std::int32_t BinReader::getInt32Field(std::string_view what) {
  return static_cast<std::int32_t>(getIntIn(std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max(), what));
}

std::string BinReader::getInteger() {
  switch (getByte()) {
  case 0:
    return std::to_string(getSLEB128(64));
  case 1:
  case 2: {
    // The switch consumed the tag without keeping it, so it is read again from just behind the
    // cursor. That byte exists, since a failed getByte returns 0 and never reaches this case.
    const bool negative = bytes_[pos_ - 1] == 1;
    auto digits = getList([this] { return getByte(); }); // little-endian base 256
    if (!ok()) return "0";
    std::string dec;
    while (!digits.empty()) {
      unsigned rem = 0;
      // One pass divides the whole number by ten, from the highest byte down, and leaves one
      // decimal digit in rem. For the bytes 00 01 (256) the passes leave 25, 2 and 0 with
      // remainders 6, 5 and 2; reversed, that reads "256". As rem is at most 9, cur is at most
      // 2559 and the quotient fits a byte.
      for (std::size_t i = digits.size(); i-- > 0;) {
        const unsigned cur = (rem << 8) | digits[i];
        digits[i] = static_cast<std::uint8_t>(cur / 10);
        rem = cur % 10;
      }
      dec += static_cast<char>('0' + rem);
      // Dropping zero bytes at the high end is what ends the outer loop.
      while (!digits.empty() && digits.back() == 0)
        digits.pop_back();
    }
    if (dec.empty()) dec.push_back('0');
    // The sign goes in last because the reversal below brings it to the front.
    if (negative) dec += '-';
    std::reverse(dec.begin(), dec.end());
    return dec;
  }
  default:
    fail("bad Integer tag");
    return "0";
  }
}

std::size_t BinReader::getBinPtr() {
  return getWord32BE();
}

std::size_t BinReader::getListLength(std::size_t minElemBytes) {
  const std::size_t start = pos_;
  const std::int64_t n = getInt();
  if (!ok()) return 0;
  // Ten elements of at least 3 bytes need 30 bytes, so with 29 left the length is refused before a
  // caller reserves memory for it. On failure the length is 0, and the callers' loops do not run.
  if (n < 0 ||
      static_cast<std::uint64_t>(n) * std::max<std::size_t>(minElemBytes, 1) > remaining()) {
    failAt(start, fmt::format("list length {} exceeds the {} bytes left", n, remaining()));
    return 0;
  }
  return static_cast<std::size_t>(n);
}

std::string BinReader::getString() {
  std::string out;
  const std::size_t n = getListLength(1);
  out.reserve(n);
  for (std::size_t i = 0; i < n && ok(); ++i)
    appendUtf8(out, getChar());
  return out;
}

std::span<const std::uint8_t> BinReader::getByteString() {
  const std::size_t n = getListLength(1);
  if (!ok()) return {};
  return getBytes(n);
}

// The dictionary is borrowed and must outlive its use here. With none set, every index is out of
// range and the error reports 0 strings.
FastString BinReader::getFastString() {
  const std::size_t start = pos_;
  const std::uint32_t i = getWord32();
  if (!ok()) return {};
  if (!dict_ || i >= dict_->size()) {
    failAt(start,
           fmt::format("string index {} out of range ({} strings)", i, dict_ ? dict_->size() : 0));
    return {};
  }
  return (*dict_)[i];
}

Name BinReader::getName() {
  const std::size_t start = pos_;
  const std::uint32_t i = getWord32();
  if (!ok()) return {};
  if (!names_ || i >= names_->size()) {
    failAt(start,
           fmt::format("name index {} out of range ({} names)", i, names_ ? names_->size() : 0));
    return {};
  }
  return (*names_)[i];
}

Unit BinReader::getUnit() {
  Unit u;
  switch (getByte()) {
  case 0:
    u.kind = UnitKind::RealUnit;
    u.unitId = getUnitId();
    break;
  case 1: {
    // Instantiated units recurse through getModule back into getUnit, so crafted nesting could
    // exhaust the stack. Up to 32 levels are accepted. Both exits lower the count again, so it
    // measures nesting and not how many such units were read.
    if (++depth_ > 32) {
      fail("units nested too deeply");
      --depth_;
      return u;
    }
    u.kind = UnitKind::VirtUnit;
    auto inst = std::make_shared<InstantiatedUnit>();
    inst->instUnitInstanceOf = getUnitId();
    inst->instUnitInsts = getList([this] {
      ModuleName n = getModuleName();
      Module m = getModule();
      return std::pair{std::move(n), std::move(m)};
    });
    u.unitId = inst->instUnitInstanceOf;
    u.inst = std::move(inst);
    --depth_;
    break;
  }
  case 2:
    u.kind = UnitKind::HoleUnit;
    break;
  default:
    if (ok()) fail("bad Unit tag");
  }
  return u;
}

Module BinReader::getModule() {
  Module m;
  m.moduleUnit = getUnit();
  m.moduleName = getModuleName();
  return m;
}

NameSpace BinReader::getNameSpace() {
  const std::uint8_t t = getByte();
  if (t > 3) {
    fail("bad NameSpace tag");
    return NameSpace::VarName;
  }
  // The cast relies on NameSpace numbering its values 0 to 3 in the order of the tags.
  return static_cast<NameSpace>(t);
}

OccName BinReader::getOccName() {
  OccName o;
  o.occNameSpace = getNameSpace();
  o.occNameFS = getFastString();
  return o;
}

RealSrcSpan BinReader::getRealSrcSpan() {
  RealSrcSpan s;
  s.srcSpanFile = getFastString();
  s.srcSpanStartLine = getInt32Field("line");
  s.srcSpanStartCol = getInt32Field("column");
  s.srcSpanEndLine = getInt32Field("line");
  s.srcSpanEndCol = getInt32Field("column");
  return s;
}

// Only UnhelpfulOther is followed by a string. For the other reasons nothing more is read and
// `other` keeps its value.
UnhelpfulSpanReason BinReader::getUnhelpfulSpanReason(FastString& other) {
  const std::uint8_t t = getByte();
  if (t > 4) {
    fail("bad UnhelpfulSpanReason tag");
    return UnhelpfulSpanReason::UnhelpfulNoLocationInfo;
  }
  auto r = static_cast<UnhelpfulSpanReason>(t);
  if (r == UnhelpfulSpanReason::UnhelpfulOther) other = getFastString();
  return r;
}

SrcSpan BinReader::getSrcSpan() {
  switch (getByte()) {
  case 0:
    return getRealSrcSpan();
  case 1: {
    UnhelpfulSpan u;
    u.reason = getUnhelpfulSpanReason(u.other);
    return u;
  }
  default:
    if (ok()) fail("bad SrcSpan tag");
    return UnhelpfulSpan{};
  }
}

// A string's position in the result is the index that getFastString looks up, so entries must stay
// in file order, duplicates included. After an error the table is emptied, so no partial one is
// handed out.
std::vector<FastString> readDictionary(BinReader& in, Interner& interner) {
  std::vector<FastString> dict;
  const std::size_t n = in.getListLength(1);
  dict.reserve(n);
  for (std::size_t i = 0; i < n && in.ok(); ++i) {
    auto bytes = in.getByteString();
    dict.push_back(interner.intern(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  if (!in.ok()) dict.clear();
  return dict;
}

std::vector<FastString> readDictionaryAt(BinReader& in, Interner& interner) {
  const std::size_t ptrAt = in.tell();
  const std::size_t ptr = in.getBinPtr();
  const std::size_t back = in.tell();
  if (!in.ok()) return {};
  // Checked before seek so that the error names the place of the pointer itself.
  if (ptr > in.size()) {
    in.failAt(ptrAt, fmt::format("dictionary pointer {} past end of file", ptr));
    return {};
  }
  in.seek(ptr);
  auto dict = readDictionary(in, interner);
  // If the dictionary failed to read, this seek does nothing and the cursor stays at the end.
  in.seek(back);
  return dict;
}

std::vector<Name> readHieNameTable(BinReader& in, NameCache& cache) {
  std::vector<Name> names;
  const std::size_t n = in.getListLength(1);
  names.reserve(n);
  for (std::size_t i = 0; i < n && in.ok(); ++i) {
    const std::size_t start = in.tell();
    switch (in.getByte()) {
    case 0: {
      Module m = in.getModule();
      OccName occ = in.getOccName();
      SrcSpan span = in.getSrcSpan();
      // The check keeps a half-read entry, made of zero values, away from the cache.
      if (in.ok()) names.push_back(cache.externalName(m, occ, std::move(span)));
      break;
    }
    case 1: {
      OccName occ = in.getOccName();
      SrcSpan span = in.getSrcSpan();
      if (in.ok()) names.push_back(cache.internalName(occ, std::move(span)));
      break;
    }
    case 2: {
      const char32_t tag = in.getChar();
      const std::int64_t number = in.getInt();
      if (!in.ok()) break;
      std::optional<Name> k;
      // The tag has to fit one byte and the number must not be negative before the casts below,
      // which would otherwise turn bad input into some other key.
      if (tag < 256 && number >= 0)
        k = cache.knownKeyName(
            mkUnique(static_cast<char>(tag), static_cast<std::uint64_t>(number)));
      if (!k) {
        in.failAt(start, fmt::format("unknown known-key unique ({}, {})",
                                     static_cast<std::uint32_t>(tag), number));
        break;
      }
      names.push_back(std::move(*k));
      break;
    }
    default:
      if (in.ok()) in.failAt(start, "bad name tag");
    }
  }
  if (!in.ok()) names.clear();
  return names;
}

std::vector<Name> readIfaceSymbolTable(BinReader& in, NameCache& cache) {
  std::vector<Name> names;
  // The shortest entry, with a hole unit, takes four bytes: unit tag, module name index, name
  // space and string index. A minimum of three therefore refuses no valid table.
  const std::size_t n = in.getListLength(3);
  names.reserve(n);
  for (std::size_t i = 0; i < n && in.ok(); ++i) {
    Module m;
    m.moduleUnit = in.getUnit();
    m.moduleName = in.getModuleName();
    OccName occ = in.getOccName();
    if (in.ok()) names.push_back(cache.externalName(m, occ, UnhelpfulSpan{}));
  }
  if (!in.ok()) names.clear();
  return names;
}

Name readIfaceNameRef(BinReader& in, const std::vector<Name>& symtab, const NameCache& cache) {
  const std::size_t start = in.tell();
  const std::uint32_t i = in.getWord32();
  if (!in.ok()) return {};
  // The top two bits choose the case: 00 is a plain index, 10 a known key, and 01 or 11 an error.
  // For 0x98400005 the tag is 0x18400000 >> 22 = 97, or 'a', and the number is 5.
  switch (i & 0xC0000000u) {
  case 0x00000000u:
    if (i >= symtab.size()) {
      in.failAt(start, fmt::format("symbol index {} out of range ({} names)", i, symtab.size()));
      return {};
    }
    return symtab[i];
  case 0x80000000u: {
    const char tag = static_cast<char>((i & 0x3FC00000u) >> 22);
    const std::uint64_t number = i & 0x003FFFFFu;
    if (auto k = cache.knownKeyName(mkUnique(tag, number))) return *k;
    // Going through unsigned char prints the tag as 0 to 255 even where char is signed.
    in.failAt(start, fmt::format("unknown known-key unique ({}, {})",
                                 static_cast<int>(static_cast<unsigned char>(tag)), number));
    return {};
  }
  default:
    in.failAt(start, fmt::format("bad name reference tag in {:#x}", i));
    return {};
  }
}

} // namespace ghc
