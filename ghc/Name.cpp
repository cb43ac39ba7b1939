// Interning and name identities; see Name.hpp.
#include "ghc/Name.hpp"

#include "ghc/KnownKey.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace ghc {

namespace {

// Hash 0 and no text: usable by default FastStrings made during static init.
const FastStringEntry kEmptyEntry{};

// The result depends on the order of the calls, so hashing the same parts in another order
// generally gives another value.
std::size_t mix(std::size_t seed, std::size_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

// Default strings share one static entry and need no interner. Its unique is 0, which interned
// strings do not start from, as their counter begins at 1.
FastString::FastString() : entry_(&kEmptyEntry) {}

// The part of the interner behind one lock. The deque owns the entries and does not move them when
// it grows at its end, so the pointers in index and in the FastStrings handed out stay valid; a
// vector would break them.
struct Interner::Shard {
  struct Hash {
    using is_transparent = void;
    // Must give the same value as the hash stored in an entry, or a lookup by text would search
    // the wrong bucket.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const FastStringEntry* e) const { return e->hash; }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(const FastStringEntry* a, const FastStringEntry* b) const {
      return a->text == b->text;
    }
    bool operator()(std::string_view a, const FastStringEntry* b) const { return a == b->text; }
    bool operator()(const FastStringEntry* a, std::string_view b) const { return a->text == b; }
  };
  mutable std::shared_mutex mutex;
  std::deque<FastStringEntry> storage;
  std::unordered_set<const FastStringEntry*, Hash, Eq> index;
};

// Defined here, like the destructor, because Shard is incomplete in the header.
Interner::Interner() : shards_(new Shard[kShards]) {}
Interner::~Interner() = default;

FastString Interner::intern(std::string_view text) {
  if (text.empty()) return FastString();
  const std::size_t h = std::hash<std::string_view>{}(text);
  // The shard comes from the hash bits above the low seven: a hash of 1152 shifts to 9 and picks
  // shard 9.
  Shard& shard = shards_[(h >> 7) % kShards];
  {
    std::shared_lock lock(shard.mutex);
    if (auto it = shard.index.find(text); it != shard.index.end()) return FastString(*it);
  }
  std::unique_lock lock(shard.mutex);
  // Another thread may have added the text between the two locks. Without this second look it
  // would get two entries with different uniques.
  if (auto it = shard.index.find(text); it != shard.index.end()) return FastString(*it);
  FastStringEntry& e = shard.storage.emplace_back();
  // Relaxed order is enough, since the counter only has to give distinct numbers; the shard's lock
  // publishes the entry itself.
  e.unique = next_.fetch_add(1, std::memory_order_relaxed);
  e.hash = h;
  e.text.assign(text);
  // Comes after the fields are filled, because insertion reads the entry's hash and may compare
  // its text.
  shard.index.insert(&e);
  return FastString(&e);
}

// Locks one shard at a time, so the sum is no snapshot while other threads intern. The empty
// string is not counted.
std::size_t Interner::size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::shared_lock lock(shards_[i].mutex);
    n += shards_[i].index.size();
  }
  return n;
}

bool operator==(const Unit& a, const Unit& b) {
  if (a.kind != b.kind || !(a.unitId == b.unitId)) return false;
  // A shared instantiation, or none on both sides, settles it without the deep comparison below,
  // which recurses through the modules inside.
  if (a.inst == b.inst) return true;
  if (!a.inst || !b.inst) return false;
  return *a.inst == *b.inst;
}

// Recurses with moduleString through nested instantiations: unit p with A filled by q:B gives
// "p[A=q:B]". A VirtUnit without inst gives "p[]".
std::string unitString(const Unit& u) {
  switch (u.kind) {
  case UnitKind::HoleUnit:
    return "hole";
  case UnitKind::RealUnit:
    return u.unitId.unitIdFS.str();
  case UnitKind::VirtUnit:
    break;
  }
  std::string out = u.unitId.unitIdFS.str() + "[";
  if (u.inst) {
    bool first = true;
    for (const auto& [name, mod] : u.inst->instUnitInsts) {
      if (!first) out += ",";
      first = false;
      out += name.moduleNameFS.str() + "=" + moduleString(mod);
    }
  }
  return out + "]";
}

std::string moduleString(const Module& m) {
  return unitString(m.moduleUnit) + ":" + m.moduleName.moduleNameFS.str();
}

// Modules that compare equal must hash equal, so this uses only parts that equality also compares,
// with the instantiations in their stored order.
std::size_t hashModule(const Module& m) {
  std::size_t h =
      mix(static_cast<std::size_t>(m.moduleUnit.kind), m.moduleUnit.unitId.unitIdFS.hash());
  if (m.moduleUnit.inst) {
    for (const auto& [name, mod] : m.moduleUnit.inst->instUnitInsts)
      h = mix(mix(h, name.moduleNameFS.hash()), hashModule(mod));
  }
  return mix(h, m.moduleName.moduleNameFS.hash());
}

std::string_view nameSpaceName(NameSpace ns) {
  switch (ns) {
  case NameSpace::VarName:
    return "v";
  case NameSpace::DataName:
    return "d";
  case NameSpace::TvName:
    return "tv";
  case NameSpace::TcClsName:
    return "tc";
  }
  return "?";
}

std::string unhelpfulSpanText(const UnhelpfulSpan& s) {
  switch (s.reason) {
  case UnhelpfulSpanReason::UnhelpfulNoLocationInfo:
    return "<no location info>";
  case UnhelpfulSpanReason::UnhelpfulWiredIn:
    return "<wired into compiler>";
  case UnhelpfulSpanReason::UnhelpfulInteractive:
    return "<interactive>";
  case UnhelpfulSpanReason::UnhelpfulGenerated:
    return "<generated>";
  case UnhelpfulSpanReason::UnhelpfulOther:
    return s.other.str();
  }
  return {};
}

namespace {
// Equal positions count as before, and columns matter only on the same line.
bool locBefore(std::int32_t l1, std::int32_t c1, std::int32_t l2, std::int32_t c2) {
  return l1 < l2 || (l1 == l2 && c1 <= c2);
}
} // namespace

// Picks the earlier start and the later end independently: 3:5-3:9 with 2:1-3:7 gives 2:1-3:9.
RealSrcSpan combineRealSrcSpans(const RealSrcSpan& a, const RealSrcSpan& b) {
  RealSrcSpan r = a;
  if (!locBefore(a.srcSpanStartLine, a.srcSpanStartCol, b.srcSpanStartLine, b.srcSpanStartCol)) {
    r.srcSpanStartLine = b.srcSpanStartLine;
    r.srcSpanStartCol = b.srcSpanStartCol;
  }
  if (locBefore(a.srcSpanEndLine, a.srcSpanEndCol, b.srcSpanEndLine, b.srcSpanEndCol)) {
    r.srcSpanEndLine = b.srcSpanEndLine;
    r.srcSpanEndCol = b.srcSpanEndCol;
  }
  return r;
}

bool containsSpan(const RealSrcSpan& outer, const RealSrcSpan& inner) {
  return outer.srcSpanFile == inner.srcSpanFile &&
         locBefore(outer.srcSpanStartLine, outer.srcSpanStartCol, inner.srcSpanStartLine,
                   inner.srcSpanStartCol) &&
         locBefore(inner.srcSpanEndLine, inner.srcSpanEndCol, outer.srcSpanEndLine,
                   outer.srcSpanEndCol);
}

// --- NameCache ---------------------------------------------------------------

namespace {

// The name space is part of the key through occ, so a type and a data constructor with the same
// text in one module are separate names.
struct OrigKey {
  Module mod;
  OccName occ;
  friend bool operator==(const OrigKey&, const OrigKey&) = default;
};

struct OrigKeyHash {
  std::size_t operator()(const OrigKey& k) const {
    return mix(mix(hashModule(k.mod), static_cast<std::size_t>(k.occ.occNameSpace)),
               k.occ.occNameFS.hash());
  }
};

// Fresh uniques have the top bit set; GHC's known keys have ASCII tags and so
// never do.
constexpr std::uint64_t kFreshBase = std::uint64_t{1} << 63;

} // namespace

struct NameCache::Table {
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<OrigKey, Name, OrigKeyHash> names;
  };
  Shard shards[kShards];
  // Written once, under `adopting`, before `served` is published; read only
  // after `served` says so.
  std::unordered_map<std::uint64_t, Name> knownKeys;
  std::mutex adopting;
  static constexpr int kNone = -1;
  // Holds a KnownKeyVersion as an int, or kNone. It moves away from kNone once and then stays.
  std::atomic<int> served{kNone};
  std::atomic<std::uint64_t> next{kFreshBase};

  Shard& shardFor(std::size_t h) { return shards[(h >> 5) % kShards]; }
  // The check of served must come first: until then another thread may still be filling knownKeys,
  // which has no lock for readers.
  bool isKnownKey(std::uint64_t unique) const {
    return served.load(std::memory_order_acquire) != kNone && knownKeys.contains(unique);
  }
};

NameCache::NameCache() : table_(std::make_unique<Table>()) {}

NameCache::NameCache(KnownKeyVersion knownKeys) : NameCache() {
  // The result can be ignored because a new cache serves no compiler yet.
  useKnownKeys(knownKeys);
}

bool NameCache::useKnownKeys(KnownKeyVersion v) {
  const int want = static_cast<int>(v);
  if (const int now = table_->served.load(std::memory_order_acquire); now != Table::kNone)
    return now == want;
  std::lock_guard adopting(table_->adopting);
  // A thread that waited for the lock may find the table already adopted, perhaps for another
  // compiler.
  if (const int now = table_->served.load(std::memory_order_acquire); now != Table::kNone)
    return now == want;
  for (const KnownKeyEntry& k : knownKeyTable(v)) {
    Name n;
    n.nameUnique = mkUnique(k.tag, k.number);
    n.nameSort = k.wiredIn ? NameSort::WiredIn : NameSort::External;
    n.nameModule = Module{Unit{UnitKind::RealUnit, UnitId{intern(k.unit)}, nullptr},
                          ModuleName{intern(k.module)}};
    n.nameOccName = OccName{k.nameSpace, intern(k.occ)};
    n.nameSrcSpan = UnhelpfulSpan{k.spanReason, {}};
    OrigKey key{*n.nameModule, n.nameOccName};
    Table::Shard& shard = table_->shardFor(OrigKeyHash{}(key));
    {
      // A name made before the cache served a compiler takes its known key.
      std::unique_lock lock(shard.mutex);
      // Copies of a replaced name handed out earlier keep their fresh unique and compare unequal
      // to the known key, so adoption belongs before the first name is read.
      shard.names.insert_or_assign(std::move(key), n);
    }
    table_->knownKeys.emplace(n.nameUnique, std::move(n));
  }
  // Must stay last: the release store pairs with the acquire loads, so a thread that sees the
  // version also sees the complete knownKeys map.
  table_->served.store(want, std::memory_order_release);
  return true;
}

std::optional<KnownKeyVersion> NameCache::knownKeys() const {
  const int now = table_->served.load(std::memory_order_acquire);
  if (now == Table::kNone) return std::nullopt;
  return static_cast<KnownKeyVersion>(now);
}

NameCache::~NameCache() = default;

// Tries a shared lock first, since repeated names are the cheap case, and takes the exclusive lock
// only to add one.
Name NameCache::externalName(const Module& mod, const OccName& occ, SrcSpan span) {
  OrigKey key{mod, occ};
  const std::size_t h = OrigKeyHash{}(key);
  Table::Shard& shard = table_->shardFor(h);
  // Moves span away, which works because each call site returns at once. It runs under the shard's
  // lock, as cached refers into the map.
  auto fromCached = [&](const Name& cached) {
    // Known-key names keep their table identity; other names carry the span
    // recorded at this occurrence, so reading order never changes a span.
    if (table_->isKnownKey(cached.nameUnique)) return cached;
    Name n = cached;
    n.nameSrcSpan = std::move(span);
    return n;
  };
  {
    std::shared_lock lock(shard.mutex);
    if (auto it = shard.names.find(key); it != shard.names.end()) return fromCached(it->second);
  }
  std::unique_lock lock(shard.mutex);
  // Repeated because another thread may have added the key between the locks; a second unique
  // would split one name into two.
  if (auto it = shard.names.find(key); it != shard.names.end()) return fromCached(it->second);
  Name n;
  n.nameUnique = table_->next.fetch_add(1, std::memory_order_relaxed);
  n.nameSort = NameSort::External;
  n.nameModule = mod;
  n.nameOccName = occ;
  n.nameSrcSpan = std::move(span);
  shard.names.emplace(std::move(key), n);
  return n;
}

// A name that is not a known key comes back with the span of the occurrence that first created it.
std::optional<Name> NameCache::lookupOrig(const Module& mod, const OccName& occ) const {
  OrigKey key{mod, occ};
  const Table::Shard& shard = table_->shardFor(OrigKeyHash{}(key));
  std::shared_lock lock(shard.mutex);
  auto it = shard.names.find(key);
  if (it == shard.names.end()) return std::nullopt;
  return it->second;
}

// Nothing is stored, so two calls with the same occ give unequal names. Sharing the counter with
// external names keeps their uniques apart.
Name NameCache::internalName(const OccName& occ, SrcSpan span) {
  Name n;
  n.nameUnique = table_->next.fetch_add(1, std::memory_order_relaxed);
  n.nameSort = NameSort::Internal;
  n.nameOccName = occ;
  n.nameSrcSpan = std::move(span);
  return n;
}

std::optional<Name> NameCache::knownKeyName(std::uint64_t unique) const {
  if (table_->served.load(std::memory_order_acquire) == Table::kNone) return std::nullopt;
  // Needs no lock, because knownKeys does not change once served is set.
  auto it = table_->knownKeys.find(unique);
  if (it == table_->knownKeys.end()) return std::nullopt;
  return it->second;
}

// Includes the adopted known keys, and visits the shards one by one like Interner::size.
std::size_t NameCache::externalCount() const {
  std::size_t n = 0;
  for (const auto& s : table_->shards) {
    std::shared_lock lock(s.mutex);
    n += s.names.size();
  }
  return n;
}

} // namespace ghc
