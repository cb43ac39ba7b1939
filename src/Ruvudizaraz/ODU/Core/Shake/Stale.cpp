// The modification-time read of persistent values.
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"

#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Core::Shake::detail {

std::optional<FileVersion> modificationTimeOf(const NormalizedFilePath& file) {
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) return std::nullopt;
  return ModificationTime{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                          st.st_mtim.tv_nsec};
}

} // namespace Ruvudizaraz::ODU::Core::Shake::detail
