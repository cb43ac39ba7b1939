// The compiler's name model as the rest of the system sees it: interned
// strings, module names, units, modules, name spaces, occurrence names, source
// spans and `Name`s, plus the `NameCache` that gives every external name one
// identity across all the interface files read in a session.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ghc {

class Interner;
struct KnownKeyEntry;
enum class KnownKeyVersion : std::uint8_t; // KnownKey.hpp

// One interned string. Entries live as long as the interner that made them.
// Thread-safety: immutable once published.
struct FastStringEntry {
  std::uint64_t unique = 0;
  std::size_t hash = 0;
  std::string text;
};

// A handle to an interned string: cheap to copy, equal when the contents are
// equal (pointer-equal when both come from the same interner), ordered by the
// UTF-8 bytes of the content. Thread-safety: immutable value.
class FastString {
public:
  FastString();
  std::string_view view() const { return entry_->text; }
  const std::string& str() const { return entry_->text; }
  std::uint64_t unique() const { return entry_->unique; }
  std::size_t hash() const { return entry_->hash; }
  bool empty() const { return entry_->text.empty(); }

  friend bool operator==(const FastString& a, const FastString& b) {
    return a.entry_ == b.entry_ ||
           (a.entry_->hash == b.entry_->hash && a.entry_->text == b.entry_->text);
  }
  friend std::strong_ordering operator<=>(const FastString& a, const FastString& b) {
    if (a.entry_ == b.entry_) return std::strong_ordering::equal;
    return a.view().compare(b.view()) <=> 0;
  }

private:
  friend class Interner;
  explicit FastString(const FastStringEntry* e) : entry_(e) {}
  const FastStringEntry* entry_;
};

// Interns strings; entries are never freed before the interner. Thread-safety:
// all members may be called from any thread (sharded locks).
class Interner {
public:
  Interner();
  ~Interner();
  Interner(const Interner&) = delete;
  Interner& operator=(const Interner&) = delete;

  FastString intern(std::string_view text);
  std::size_t size() const;

private:
  struct Shard;
  static constexpr std::size_t kShards = 16;
  std::unique_ptr<Shard[]> shards_;
  std::atomic<std::uint64_t> next_{1};
};

// The remaining name-model types are plain values (thread-safety: as values).
struct ModuleName {
  FastString moduleNameFS;
  friend bool operator==(const ModuleName&, const ModuleName&) = default;
  friend auto operator<=>(const ModuleName&, const ModuleName&) = default;
};

struct UnitId {
  FastString unitIdFS;
  friend bool operator==(const UnitId&, const UnitId&) = default;
  friend auto operator<=>(const UnitId&, const UnitId&) = default;
};

struct Module;
struct InstantiatedUnit;

// `RealUnit` (a definite unit id), `VirtUnit` (an indefinite unit with its
// instantiations, Backpack only) or `HoleUnit`.
enum class UnitKind : std::uint8_t { RealUnit, VirtUnit, HoleUnit };

struct Unit {
  UnitKind kind = UnitKind::RealUnit;
  UnitId unitId;                                // for VirtUnit: the indefinite unit
  std::shared_ptr<const InstantiatedUnit> inst; // VirtUnit only
  friend bool operator==(const Unit& a, const Unit& b);
};

struct Module {
  Unit moduleUnit;
  ModuleName moduleName;
  friend bool operator==(const Module&, const Module&) = default;
};

struct InstantiatedUnit {
  UnitId instUnitInstanceOf;
  std::vector<std::pair<ModuleName, Module>> instUnitInsts;
  friend bool operator==(const InstantiatedUnit&, const InstantiatedUnit&) = default;
};

// The unit's text as GHC prints it: the unit id, `hole` or `id[insts]`.
std::string unitString(const Unit& u);
// "unit:Module" as GHC prints a module with its unit.
std::string moduleString(const Module& m);
std::size_t hashModule(const Module& m);

enum class NameSpace : std::uint8_t { VarName, DataName, TvName, TcClsName };
std::string_view nameSpaceName(NameSpace ns);

struct OccName {
  NameSpace occNameSpace = NameSpace::VarName;
  FastString occNameFS;
  friend bool operator==(const OccName&, const OccName&) = default;
  friend auto operator<=>(const OccName&, const OccName&) = default;
};

// A span as GHC records it: file, 1-based lines and columns, the end column one
// past the last character.
struct RealSrcSpan {
  FastString srcSpanFile;
  std::int32_t srcSpanStartLine = 0;
  std::int32_t srcSpanStartCol = 0;
  std::int32_t srcSpanEndLine = 0;
  std::int32_t srcSpanEndCol = 0;
  friend bool operator==(const RealSrcSpan&, const RealSrcSpan&) = default;
  // Ordered by file, then start, then end, as GHC orders real spans.
  friend auto operator<=>(const RealSrcSpan&, const RealSrcSpan&) = default;
};

enum class UnhelpfulSpanReason : std::uint8_t {
  UnhelpfulNoLocationInfo,
  UnhelpfulWiredIn,
  UnhelpfulInteractive,
  UnhelpfulGenerated,
  UnhelpfulOther
};

struct UnhelpfulSpan {
  UnhelpfulSpanReason reason = UnhelpfulSpanReason::UnhelpfulNoLocationInfo;
  FastString other; // the text of UnhelpfulOther
  friend bool operator==(const UnhelpfulSpan&, const UnhelpfulSpan&) = default;
};

using SrcSpan = std::variant<RealSrcSpan, UnhelpfulSpan>;

inline bool isGoodSrcSpan(const SrcSpan& s) {
  return std::holds_alternative<RealSrcSpan>(s);
}
// The text GHC shows for an unhelpful span: "<no location info>" and so on.
std::string unhelpfulSpanText(const UnhelpfulSpan& s);
// The smallest span covering both; the first one's file.
RealSrcSpan combineRealSrcSpans(const RealSrcSpan& a, const RealSrcSpan& b);
// Whether `outer` encloses `inner` (same file, start not after, end not before).
bool containsSpan(const RealSrcSpan& outer, const RealSrcSpan& inner);

enum class NameSort : std::uint8_t { External, WiredIn, Internal, System };

// A compiler name (thread-safety: plain value). Identity is the unique: two names are equal when
// their uniques are, whatever span each occurrence carries, as in GHC. External and wired-in names
// get their unique from the `NameCache`, so they agree across files; internal names get a fresh one
// each time a file is read.
struct Name {
  std::uint64_t nameUnique = 0;
  NameSort nameSort = NameSort::Internal;
  std::optional<Module> nameModule; // present for External and WiredIn
  OccName nameOccName;
  SrcSpan nameSrcSpan = UnhelpfulSpan{};

  bool isExternalName() const {
    return nameSort == NameSort::External || nameSort == NameSort::WiredIn;
  }
  bool isWiredInName() const { return nameSort == NameSort::WiredIn; }
  bool isInternalName() const { return !isExternalName(); }
  bool isSystemName() const { return nameSort == NameSort::System; }

  friend bool operator==(const Name& a, const Name& b) { return a.nameUnique == b.nameUnique; }
  friend auto operator<=>(const Name& a, const Name& b) { return a.nameUnique <=> b.nameUnique; }
};

// The unique of a known-key name as GHC builds it: tag character in the top
// 8 bits, number below.
constexpr std::uint64_t mkUnique(char tag, std::uint64_t number) {
  return (static_cast<std::uint64_t>(static_cast<unsigned char>(tag)) << 56) |
         (number & ((std::uint64_t{1} << 56) - 1));
}

// Gives names their identities: external names by (module, occurrence), known
// keys by GHC's unique, internal names freshly. Owns the string interner.
// A cache serves one compiler's known keys (the same unique names different
// things in different versions): the ones it was made with, else those of the
// first file read through it, which every reader names before it reads a name.
// Thread-safety: all members may be called from any thread.
class NameCache {
public:
  NameCache();
  explicit NameCache(KnownKeyVersion knownKeys);
  ~NameCache();
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;

  Interner& interner() { return interner_; }
  FastString intern(std::string_view text) { return interner_.intern(text); }

  // The name of `occ` in `mod`. A known-key name keeps its own sort and span.
  Name externalName(const Module& mod, const OccName& occ, SrcSpan span);
  // The name of `occ` in `mod` when the cache has it already; never adds
  // one (for names that come from outside, such as a client's request).
  std::optional<Name> lookupOrig(const Module& mod, const OccName& occ) const;
  // A fresh internal name.
  Name internalName(const OccName& occ, SrcSpan span);
  // The known-key name with GHC's unique `unique`, if the table has one.
  std::optional<Name> knownKeyName(std::uint64_t unique) const;

  // Makes the cache serve `v`'s known keys if it serves none yet; false when
  // it serves another compiler's (a file of that compiler is unreadable here).
  bool useKnownKeys(KnownKeyVersion v);
  // The compiler whose known keys the cache serves, once it serves one.
  std::optional<KnownKeyVersion> knownKeys() const;

  std::size_t externalCount() const;

private:
  struct Table;
  Interner interner_;
  std::unique_ptr<Table> table_;
};

struct NameHash {
  std::size_t operator()(const Name& n) const noexcept {
    return std::hash<std::uint64_t>{}(n.nameUnique);
  }
};
struct FastStringHash {
  std::size_t operator()(const FastString& s) const noexcept { return s.hash(); }
};

} // namespace ghc
