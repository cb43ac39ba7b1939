// Ranges of the stored parse; see SourceRanges.hpp.
#include "Ruvudizaraz/ODU/GHC/SourceRanges.hpp"

#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "ghc/Unlit.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::GHC {
namespace {

// Translates between spans of the parsed buffer and positions in the edited file in two steps: the
// line map exchanges buffer and file lines, and the file's own line text converts the column.
// ofSummary pairs the texts with their map and passes one buffer as both texts when no
// preprocessor ran. A line the map cannot place gives no result rather than a nearby one.
bool preprocessed(const ModSummary& s, const std::string& ownFile) {
  const auto& pp = s.ms_hspp_opts.preprocessorFlags;
  return ghc::isLiterateFile(ownFile) || s.ms_hspp_opts.extensionOn("CPP") ||
         std::find(pp.begin(), pp.end(), "-F") != pp.end();
}

} // namespace

// realLines_ is built from *real_, since the parameter has been moved from by then; real_ must
// therefore stay declared before it, and realText must not be null.
SourceRanges::SourceRanges(std::shared_ptr<const std::string> buffer,
                           std::shared_ptr<const std::string> realText, ghc::LineMap map)
    : buffer_(std::move(buffer)), real_(std::move(realText)), map_(std::move(map)),
      realLines_(*real_) {}

SourceRanges SourceRanges::ofSummary(const ModSummary& s, const std::string& ownFile) {
  auto buffer = s.ms_hspp_buf ? s.ms_hspp_buf : std::make_shared<const std::string>();
  if (!preprocessed(s, ownFile)) return SourceRanges(buffer, buffer, ghc::LineMap());
  std::shared_ptr<const std::string> real = s.ms_editor_text;
  if (!real) {
    auto bytes = Core::readFileBytes(ownFile);
    // Without the file the buffer's own line texts are the best guess.
    real = bytes ? std::make_shared<const std::string>(std::move(*bytes)) : buffer;
  }
  return SourceRanges(buffer, real, ghc::LineMap::fromMarkers(*buffer, ownFile));
}

ghc::LineMap SourceRanges::lineMapOf(const ModSummary& s, const std::string& ownFile) {
  if (!s.ms_hspp_buf || !preprocessed(s, ownFile)) return ghc::LineMap();
  return ghc::LineMap::fromMarkers(*s.ms_hspp_buf, ownFile);
}

std::optional<lsp::Range> SourceRanges::range(const ghc::SyntaxSpan& span) const {
  // Lines count from 1, so a smaller one names no place and is turned away before the map is
  // asked.
  if (span.startLine < 1 || span.endLine < 1) return std::nullopt;
  auto start = map_.realLine(span.startLine);
  auto end = map_.realLine(span.endLine);
  if (!start || !end) return std::nullopt;
  auto a = ghc::toLspPosition(realLines_, {*start, span.startCol});
  auto b = ghc::toLspPosition(realLines_, {*end, span.endCol});
  return lsp::Range{{a.line, a.character}, {b.line, b.character}};
}

// The column is converted first, while the line is still the file's, because realLines_ is indexed
// by file lines; the mapped line then takes that column unchanged.
std::optional<ghc::GhcPosition> SourceRanges::bufferPosition(const lsp::Position& p) const {
  auto g = ghc::toGhcPosition(realLines_, {p.line, p.character});
  auto line = map_.bufferLine(g.line);
  if (!line) return std::nullopt;
  return ghc::GhcPosition{*line, g.column};
}

} // namespace Ruvudizaraz::ODU::GHC
