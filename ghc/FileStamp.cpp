// File stamps; see FileStamp.hpp.
#include "ghc/FileStamp.hpp"

#include <sys/stat.h>

namespace ghc {

// Joins stat's modification time and size into one comparable string; 12 s, 5 ns and 300 bytes
// give "12.5:300".
std::optional<std::string> fileStamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ':' +
         std::to_string(st.st_size);
}

} // namespace ghc
