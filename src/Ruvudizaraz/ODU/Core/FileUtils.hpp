// Reading a file's modification time with its nanoseconds, for the host
// program and plugins, and a file's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The whole file as bytes; none when it cannot be opened or read.
std::optional<std::string> readFileBytes(const std::filesystem::path& path);

} // namespace Ruvudizaraz::ODU::Core
