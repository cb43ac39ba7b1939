// Reading `.hie` files. The version line of the header picks the decoder:
// GHC 9.0.2's format (header "HIE9002\n9.0.2\n") or 9.6.6's ("HIE9066\n9.6.6\n").
// Every failure (unreadable, truncated or corrupt file, unknown version, an
// index out of range) is an error value naming the file.
#pragma once

#include "ghc/Binary.hpp"
#include "ghc/HieTypes.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace ghc {

// The format versions GHC 9.0.2 and 9.6.6 write.
inline constexpr std::int64_t kHieVersion9002 = 9002;
inline constexpr std::int64_t kHieVersion9066 = 9066;

// The header alone: magic "HIE", the format version line, the GHC version line.
ReadResult<HieHeader> readHieFileHeader(const std::string& path);

// The whole file; names are interned in `cache`, which may be shared by
// threads reading other files.
ReadResult<HieFileResult> readHieFile(const std::string& path, NameCache& cache);

// The same from bytes in memory; `path` only names the file in errors.
ReadResult<HieFileResult> readHieFileFromBytes(std::span<const std::uint8_t> bytes,
                                               const std::string& path, NameCache& cache);

} // namespace ghc
