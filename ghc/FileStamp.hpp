// A file's state as its modification time and size: how the caches of the
// compiler's own files (package databases, its answers about itself) tell
// whether a file changed since they read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ghc {

// "<seconds>.<nanoseconds>:<size>" of the file (links followed); none when
// it cannot be read.
std::optional<std::string> fileStamp(const std::filesystem::path& path);

} // namespace ghc
