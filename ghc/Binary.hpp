// Decoding of GHC 9.0.2's `Binary` encoding, shared by the `.hi` and `.hie`
// readers: fixed-width big-endian words, LEB128 integers, characters, strings,
// lists, Maybe, the string dictionary, modules, occurrence names, spans and the
// two kinds of name table (`.hi` symbol table, `.hie` name table).
//
// Every read is bounds-checked. A failed read records a sticky error (the
// first one wins) and yields a zero value, so decoders can run straight-line
// and check `ok()` at the end: corrupt input gives an error value, never a
// crash or an exception.
#pragma once

#include "ghc/Name.hpp"
#include "pretty/Utf8.hpp"
#include "result/Result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ghc {

// Why a file could not be read: the file, the byte offset, what was wrong.
struct BinaryError {
  std::string file;
  std::size_t offset = 0;
  std::string message;
  // "<file>: offset <n>: <message>"
  std::string text() const;
};

// A value or the error that prevented it.
template <class T> using ReadResult = result::Result<T, BinaryError>;

// The whole file's bytes.
ReadResult<std::vector<std::uint8_t>> readFileBytes(const std::string& path);

// A read cursor over a byte buffer it does not own. Thread-safety: one thread
// at a time.
class BinReader {
public:
  explicit BinReader(std::span<const std::uint8_t> bytes, std::string file = {});

  bool ok() const { return !error_; }
  const BinaryError& error() const { return *error_; }
  // Records a failure at the current offset unless one is already recorded.
  void fail(std::string message);
  void failAt(std::size_t offset, std::string message);

  std::size_t tell() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool atEnd() const { return pos_ >= bytes_.size(); }
  const std::string& file() const { return file_; }
  // Moves to an absolute offset; an offset past the end is an error.
  bool seek(std::size_t offset);

  // Fixed-width primitives (GHC's putByte, putWord16/32/64: big-endian).
  std::uint8_t getByte() {
    if (pos_ < bytes_.size()) [[likely]]
      return bytes_[pos_++];
    return endOfInput();
  }
  std::uint16_t getWord16BE();
  std::uint32_t getWord32BE();
  std::uint64_t getWord64BE();
  std::span<const std::uint8_t> getBytes(std::size_t n);

  // LEB128 as GHC 9.0.2 writes Word16/32/64 and Int16/32/64/Int.
  // Single-byte values, by far the most common, take the inline path.
  std::uint64_t getULEB128(unsigned bits = 64) {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x80) [[likely]]
      return bytes_[pos_++];
    return getULEB128Slow(bits);
  }
  std::int64_t getSLEB128(unsigned bits = 64) {
    if (pos_ < bytes_.size() && bytes_[pos_] < 0x40) [[likely]]
      return bytes_[pos_++];
    return getSLEB128Slow(bits);
  }

  // The `Binary` instances.
  std::uint32_t getWord32() { return static_cast<std::uint32_t>(getULEB128(32)); }
  std::uint64_t getWord64() { return getULEB128(64); }
  std::int64_t getInt() { return getSLEB128(64); }
  char32_t getChar();
  bool getBool();
  // An Int that must lie in [lo, hi].
  std::int64_t getIntIn(std::int64_t lo, std::int64_t hi, std::string_view what);
  std::int32_t getInt32Field(std::string_view what);
  // Integer: small ones as Int64, others as sign tag plus little-endian bytes;
  // rendered as decimal text since it may exceed 64 bits.
  std::string getInteger();
  // `Bin a` pointers: absolute offsets as fixed 32-bit big-endian words.
  std::size_t getBinPtr();
  // A list's length: an Int, checked against the bytes left (each element
  // takes at least `minElemBytes`), so a corrupt length cannot allocate.
  std::size_t getListLength(std::size_t minElemBytes = 1);
  // String ([Char]) as UTF-8.
  std::string getString();
  // ByteString: Int length, then the bytes.
  std::span<const std::uint8_t> getByteString();

  template <class F> auto getMaybe(F&& f) -> std::optional<decltype(f())> {
    switch (getByte()) {
    case 0:
      return std::nullopt;
    case 1:
      return f();
    default:
      fail("bad Maybe tag");
      return std::nullopt;
    }
  }
  template <class F>
  auto getList(F&& f, std::size_t minElemBytes = 1) -> std::vector<decltype(f())> {
    std::vector<decltype(f())> out;
    const std::size_t n = getListLength(minElemBytes);
    out.reserve(n);
    for (std::size_t i = 0; i < n && ok(); ++i)
      out.push_back(f());
    return out;
  }

  // The string dictionary that `getFastString` indexes into.
  void setDictionary(const std::vector<FastString>* dict) { dict_ = dict; }
  // A FastString reference: a Word32 index into the dictionary.
  FastString getFastString();
  // The name table that `getName` indexes into.
  void setNameTable(const std::vector<Name>* names) { names_ = names; }
  // A `.hie` name reference: a Word32 index into the name table.
  Name getName();

  // GHC types' instances (need the dictionary).
  ModuleName getModuleName() { return ModuleName{getFastString()}; }
  UnitId getUnitId() { return UnitId{getFastString()}; }
  Unit getUnit();
  Module getModule();
  NameSpace getNameSpace();
  OccName getOccName();
  RealSrcSpan getRealSrcSpan();
  UnhelpfulSpanReason getUnhelpfulSpanReason(FastString& other);
  SrcSpan getSrcSpan();

private:
  std::uint8_t endOfInput();
  std::uint64_t getULEB128Slow(unsigned bits);
  std::int64_t getSLEB128Slow(unsigned bits);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::string file_;
  std::optional<BinaryError> error_;
  const std::vector<FastString>* dict_ = nullptr;
  const std::vector<Name>* names_ = nullptr;
  int depth_ = 0; // nesting of recursive units, bounded on corrupt input
};

// The string dictionary: an Int count, then each string as a ByteString.
std::vector<FastString> readDictionary(BinReader& in, Interner& interner);
// The dictionary at the offset stored in a `Bin` pointer read at the current
// position; the cursor ends just after the pointer.
std::vector<FastString> readDictionaryAt(BinReader& in, Interner& interner);

// The `.hie` name table: an Int count, then each name tagged 0 (external:
// module, occurrence, span), 1 (local: occurrence, span) or 2 (known key:
// unique as Char and Int). Needs the dictionary.
std::vector<Name> readHieNameTable(BinReader& in, NameCache& cache);

// The `.hi` symbol table: an Int count, then each name as (unit, module
// name, occurrence). Needs the dictionary.
std::vector<Name> readIfaceSymbolTable(BinReader& in, NameCache& cache);
// A `.hi` name reference: a Word32 that is either an index into the symbol
// table or, with the top bit set, a known key (tag in bits 22-29, number in
// bits 0-21).
Name readIfaceNameRef(BinReader& in, const std::vector<Name>& symtab, const NameCache& cache);

// UTF-8 encoding of one code point (invalid ones become U+FFFD).
using pretty::appendUtf8;

} // namespace ghc
