// Ranges of the stored parse in the file the user edits. The parse is of the
// preprocessed buffer: for a module that went through the C preprocessor or
// unlit, its lines are not the file's (ghc/LineMarkers), and its columns are
// GHC's, which the file's own line text turns into UTF-16 characters. Every
// syntax range that leaves the server is made here; a span in another file
// (an included header) has no range. The other direction, a position of the
// edited file to a place in the buffer, serves readers of the buffer at the
// cursor.
//
// Thread-safety: immutable after construction.
#pragma once

#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "ghc/LineMarkers.hpp"
#include "ghc/Positions.hpp"
#include "ghc/SyntaxSpan.hpp"
#include "lsp/Types.hpp"

#include <memory>
#include <optional>
#include <string>

namespace Ruvudizaraz::ODU::GHC {

class SourceRanges {
public:
  // buffer is the text the parser read; realText the edited file's (the same
  // text when no preprocessor ran); map their lines.
  SourceRanges(std::shared_ptr<const std::string> buffer,
               std::shared_ptr<const std::string> realText, ghc::LineMap map);

  // Of a parse made from the summary's preprocessed text; ownFile is the
  // module's path. A preprocessed module's text is the editor's, or the file
  // on disk read now.
  static SourceRanges ofSummary(const ModSummary& summary, const std::string& ownFile);
  // Only the line map of such a parse, without reading the file.
  static ghc::LineMap lineMapOf(const ModSummary& summary, const std::string& ownFile);

  std::optional<lsp::Range> range(const ghc::SyntaxSpan& span) const;
  // The buffer's 1-based line and GHC column of a position of the edited file.
  std::optional<ghc::GhcPosition> bufferPosition(const lsp::Position& p) const;

  const std::string& buffer() const { return *buffer_; }
  const ghc::LineMap& lineMap() const { return map_; }

private:
  std::shared_ptr<const std::string> buffer_, real_;
  ghc::LineMap map_;
  ghc::SourceLines realLines_;
};

} // namespace Ruvudizaraz::ODU::GHC
