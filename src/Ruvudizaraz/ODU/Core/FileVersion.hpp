// The version of a file's contents: its modification time on disk, or the
// version number of the editor's buffer. Every modification time orders
// before every buffer version.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

namespace Ruvudizaraz::ODU::Core {

struct ModificationTime {
  int64_t nanoseconds = 0; // since the epoch
  friend bool operator==(const ModificationTime&, const ModificationTime&) = default;
  friend auto operator<=>(const ModificationTime&, const ModificationTime&) = default;
};

struct VFSVersion {
  int32_t version = 0;
  friend bool operator==(const VFSVersion&, const VFSVersion&) = default;
  friend auto operator<=>(const VFSVersion&, const VFSVersion&) = default;
};

using FileVersion = std::variant<ModificationTime, VFSVersion>;

// "ModificationTime <n>" or "VFSVersion <n>", parenthesised at precedence 11.
std::string showFileVersion(const FileVersion& v, int precedence = 0);

} // namespace Ruvudizaraz::ODU::Core
