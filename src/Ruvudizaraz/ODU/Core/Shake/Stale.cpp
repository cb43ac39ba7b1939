// The modification-time read of persistent values and the table of pending
// fresh reads.
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"

#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Core::Shake::detail {

std::optional<FileVersion> modificationTimeOf(const NormalizedFilePath& file) {
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) return std::nullopt;
  return ModificationTime{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                          st.st_mtim.tv_nsec};
}

namespace {
// The IDE global holding the table, made on first use.
struct FreshReadsVar {
  std::shared_ptr<FreshReads> reads;
};
} // namespace

std::shared_ptr<FreshReads> freshReadsOf(ShakeExtras& extras) {
  return extras.globals.with([](auto& globals) {
    auto [it, made] = globals.try_emplace(typeid(FreshReadsVar));
    if (made) it->second = vesk::graph::Dynamic::of(FreshReadsVar{std::make_shared<FreshReads>()});
    return it->second.template get<FreshReadsVar>()->reads;
  });
}

void forgetFreshRead(ShakeExtras& extras, const std::string& name, std::uint64_t token) {
  auto reads = freshReadsOf(extras);
  std::lock_guard lock(reads->mutex);
  if (auto it = reads->pending.find(name); it != reads->pending.end() && it->second == token)
    reads->pending.erase(it);
}

} // namespace Ruvudizaraz::ODU::Core::Shake::detail
