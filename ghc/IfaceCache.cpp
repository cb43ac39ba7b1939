// The interface cache. The lock covers only the table: the first caller for a
// file version installs a future, decodes without the lock and fulfils it;
// callers that arrive meanwhile wait on the same future.
#include "ghc/IfaceCache.hpp"

#include "ghc/IfaceBinary.hpp"

namespace ghc {

IfaceCache::IfaceCache(NameCache& names) : names_(names) {}

ReadResult<ModIfacePtr> IfaceCache::get(const std::filesystem::path& path) {
  std::error_code ec;
  Version v;
  v.mtime = std::filesystem::last_write_time(path, ec);
  if (!ec) v.size = std::filesystem::file_size(path, ec);
  if (ec) return BinaryError{path.string(), 0, "cannot read the file: " + ec.message()};

  const std::string key = path.string();
  std::promise<ReadResult<ModIfacePtr>> promise;
  std::shared_future<ReadResult<ModIfacePtr>> pending;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it != slots_.end() && it->second.version == v) {
      ++stats_.hits;
      pending = it->second.result;
    } else {
      ++stats_.decodes;
      slots_.insert_or_assign(key, Slot{v, promise.get_future().share()});
    }
  }
  // Another thread's decode may still be running: wait for it without the lock.
  if (pending.valid()) return pending.get();

  ReadResult<ModIfacePtr> r = BinaryError{key, 0, "not decoded"};
  try {
    auto decoded = readModIface(key, names_);
    if (decoded)
      r = ModIfacePtr(std::make_shared<const ModIface>(std::move(decoded).value()));
    else
      r = decoded.error();
  } catch (const std::exception& e) {
    // Out of memory on a huge or hostile file: waiters get the error too.
    r = BinaryError{key, 0, e.what()};
  }
  promise.set_value(r);
  return r;
}

void IfaceCache::invalidate(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  slots_.erase(path.string());
}

void IfaceCache::clear() {
  std::lock_guard lock(mutex_);
  slots_.clear();
}

IfaceCache::Stats IfaceCache::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

std::size_t IfaceCache::size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

} // namespace ghc
