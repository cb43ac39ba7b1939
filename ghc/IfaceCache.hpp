// A cache of decoded `.hi` files keyed by path, modification time and size:
// an interface is decoded once however many threads ask for it at the same
// moment, and again only after the file changed on disk.
#pragma once

#include "ghc/Binary.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ghc {

using ModIfacePtr = std::shared_ptr<const ModIface>;

// Thread-safety: all members may be called from any thread; decoding runs on
// the thread that first asks for a file, outside the cache's lock.
class IfaceCache {
public:
  explicit IfaceCache(NameCache& names);
  IfaceCache(const IfaceCache&) = delete;
  IfaceCache& operator=(const IfaceCache&) = delete;

  // The decoded interface at `path`, or why it could not be read. A failure is
  // remembered for the same file version, like a success.
  ReadResult<ModIfacePtr> get(const std::filesystem::path& path);

  // Forgets one file, or everything.
  void invalidate(const std::filesystem::path& path);
  void clear();

  struct Stats {
    std::uint64_t hits = 0;
    std::uint64_t decodes = 0;
  };
  Stats stats() const;
  std::size_t size() const;

private:
  struct Version {
    std::filesystem::file_time_type mtime;
    std::uintmax_t size = 0;
    bool operator==(const Version&) const = default;
  };
  struct Slot {
    Version version;
    std::shared_future<ReadResult<ModIfacePtr>> result;
  };

  NameCache& names_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Slot> slots_;
  Stats stats_;
};

} // namespace ghc
