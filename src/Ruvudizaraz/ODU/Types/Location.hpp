// Places in files: the helpers the system wraps around the protocol's paths,
// URIs, positions and ranges, the placeholders for a place in no known file,
// and a reader of the compiler's text form of source spans.
//
// `RealSrcLoc` and `RealSrcSpan` are small plain stand-ins for the compiler's
// own location types (file name as UTF-8 bytes, 1-based lines and columns);
// the compiler layer converts its spans into these.
//
// Thread-safety: pure functions and immutable constants, usable from any
// thread.
#pragma once

#include "lsp/Types.hpp"
#include "lsp/Uri.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Types {

using lsp::NormalizedFilePath;
using lsp::NormalizedUri;
using lsp::Position;
using lsp::Range;
using lsp::UInt;
using lsp::Uri;

struct RealSrcLoc {
  std::string srcLocFile;
  std::int64_t srcLocLine = 1;
  std::int64_t srcLocCol = 1;

  friend bool operator==(const RealSrcLoc&, const RealSrcLoc&) = default;
};

struct RealSrcSpan {
  std::string srcSpanFile;
  std::int64_t srcSpanSLine = 1;
  std::int64_t srcSpanSCol = 1;
  std::int64_t srcSpanELine = 1;
  std::int64_t srcSpanECol = 1;

  friend bool operator==(const RealSrcSpan&, const RealSrcSpan&) = default;
};

// The path of a place that is in no known file.
inline constexpr std::string_view noFilePath = "<unknown>";

// The range given to a diagnostic that has no place: (0,0) to (1,0).
inline constexpr Range noRange{{0, 0}, {1, 0}};

// The empty normalised path: rules that depend on no file run at it.
const NormalizedFilePath& emptyFilePath();

// The bare file scheme "file://", the URI side of the empty path.
const NormalizedUri& emptyPathUri();

// The empty path gives `emptyFilePath`; any other path is normalised.
NormalizedFilePath toNormalizedFilePathPrime(std::string_view path);

// The file a URI names, or the normalised "<unknown>" path when it names none.
NormalizedFilePath fromUri(const NormalizedUri& uri);

// "file://" exactly gives the empty path; anything else as the protocol
// library reads it.
std::optional<std::string> uriToFilePathPrime(const Uri& uri);

NormalizedUri filePathToUriPrime(const NormalizedFilePath& path);

// "line+1:character+1", the additions wrapping modulo 2^31.
std::string showPosition(const Position& p);

// Every reading of a prefix of `text` as a compiler source span
// ("F:3:5", "F:3:5-7", "F:(1,2)-(3,4)", with or without the file part), each
// with the text left over. Readings with a line or column below 1, or a
// number that does not fit 64 bits, are dropped: a compiler span is 1-based,
// and such readings would otherwise turn into huge protocol coordinates.
std::vector<std::pair<RealSrcSpan, std::string>> readSrcSpan(std::string_view text);

} // namespace Ruvudizaraz::ODU::Types
