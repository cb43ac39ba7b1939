// The process-wide key interner: sharded hash tables from value to entry, and
// an append-only id table. Entries are never freed, so a Key stays valid for
// the life of the process and can be read without locks.
#include "vesk-graph/Key.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace vesk::graph {

// Thread-safety: immutable once interned.
struct KeyEntry {
  KeyEntry(std::uint32_t id, std::unique_ptr<const KeyValue> v, std::size_t h)
      : id(id), value(std::move(v)), text(value->show()), hash(h), self(this) {}
  std::uint32_t id;
  std::unique_ptr<const KeyValue> value;
  std::string text;
  std::size_t hash;
  Key self;
};

namespace {

constexpr std::size_t kShards = 64;
constexpr std::size_t kChunkBits = 12;
constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
constexpr std::size_t kChunks = std::size_t{1} << 16;

using Chunk = std::array<std::atomic<const KeyEntry*>, kChunkSize>;

// Thread-safety: all members are safe to call from any thread.
class Interner {
public:
  ~Interner() {
    for (auto& c : chunks_)
      delete c.load();
  }

  Key intern(std::unique_ptr<const KeyValue> value) {
    std::size_t h =
        value->hash() ^ (std::hash<std::type_index>{}(value->type()) * 0x9e3779b97f4a7c15ULL);
    Shard& shard = shards_[h % kShards];
    std::lock_guard lock(shard.mutex);
    auto [first, last] = shard.byHash.equal_range(h);
    for (auto it = first; it != last; ++it) {
      const KeyEntry* e = it->second;
      if (e->value->type() == value->type() && e->value->equals(*value)) return e->self;
    }
    std::uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    const KeyEntry& entry = shard.entries.emplace_back(id, std::move(value), h);
    shard.byHash.emplace(h, &entry);
    publish(entry);
    return entry.self;
  }

  const Key* find(std::uint32_t id) const {
    std::size_t chunk = id >> kChunkBits;
    if (chunk >= kChunks) return nullptr;
    const Chunk* c = chunks_[chunk].load(std::memory_order_acquire);
    if (!c) return nullptr;
    const KeyEntry* e = (*c)[id & (kChunkSize - 1)].load(std::memory_order_acquire);
    return e ? &e->self : nullptr;
  }

  std::uint32_t count() const { return next_.load(std::memory_order_relaxed); }

private:
  void publish(const KeyEntry& entry) {
    std::size_t chunk = entry.id >> kChunkBits;
    Chunk* c = chunks_[chunk].load(std::memory_order_acquire);
    if (!c) {
      auto fresh = new Chunk();
      for (auto& slot : *fresh)
        slot.store(nullptr, std::memory_order_relaxed);
      if (chunks_[chunk].compare_exchange_strong(c, fresh, std::memory_order_acq_rel))
        c = fresh;
      else
        delete fresh;
    }
    (*c)[entry.id & (kChunkSize - 1)].store(&entry, std::memory_order_release);
  }

  struct Shard {
    std::mutex mutex;
    std::deque<KeyEntry> entries;
    std::unordered_multimap<std::size_t, const KeyEntry*> byHash;
  };
  std::array<Shard, kShards> shards_;
  std::array<std::atomic<Chunk*>, kChunks> chunks_{};
  std::atomic<std::uint32_t> next_{0};
};

Interner& interner() {
  // Interned keys are immutable values shared by the whole process, like the
  // strings of a symbol table; the table itself only grows.
  static Interner* table = new Interner();
  return *table;
}

} // namespace

std::uint32_t Key::id() const {
  return entry_->id;
}
const KeyValue& Key::value() const {
  return *entry_->value;
}
const std::string& Key::text() const {
  return entry_->text;
}
const Key* Key::fromId(std::uint32_t id) {
  return interner().find(id);
}

Key newKey(std::unique_ptr<const KeyValue> value) {
  return interner().intern(std::move(value));
}

std::uint32_t internedKeyCount() {
  return interner().count();
}

} // namespace vesk::graph
