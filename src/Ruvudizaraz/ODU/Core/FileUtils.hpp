// Reading a file's modification time with its nanoseconds, for the host
// program and plugins.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace Ruvudizaraz::ODU::Core {

// Seconds since the epoch, to the nanosecond (exact until the year 2262).
struct ModTime {
  int64_t nanoseconds = 0;
  friend bool operator==(const ModTime&, const ModTime&) = default;
  friend auto operator<=>(const ModTime&, const ModTime&) = default;
};

// The operating system's error for a path, in the text form of an I/O error.
struct IOError {
  std::string path;
  int errnoValue = 0;
  std::string message() const;
};

// Follows symbolic links. Thread-safe; keeps no state.
std::variant<ModTime, IOError> getModTime(const std::string& path);

} // namespace Ruvudizaraz::ODU::Core
