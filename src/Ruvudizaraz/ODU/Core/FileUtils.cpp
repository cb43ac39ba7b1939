// Modification times from stat(2), nanoseconds included.
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Core {

std::string IOError::message() const {
  return path + ": getModificationTime: " + std::strerror(errnoValue);
}

std::variant<ModTime, IOError> getModTime(const std::string& path) {
  struct stat st {};
  // errno is read in the same statement as the failed call, before any other library call can
  // overwrite it.
  if (::stat(path.c_str(), &st) != 0) return IOError{path, errno};
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2000000005.
  return ModTime{static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                 static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<std::string> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file inserts nothing, which sets the fail bit of s; that bit is not tested, so the
  // result is an empty string, not none.
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

} // namespace Ruvudizaraz::ODU::Core
