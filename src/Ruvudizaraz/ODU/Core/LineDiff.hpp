// A line diff for position mappings between two texts: Myers' O(ND)
// algorithm in its linear-space form, so a large file with few changes costs
// little time and no quadratic table.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Core {

enum class DiffItem { Both, OldOnly, NewOnly };

// In-order items covering every line of both lists once; the Both items form
// a longest common subsequence. Lines compare by exact equality.
std::vector<DiffItem> diffLines(const std::vector<std::string_view>& oldLines,
                                const std::vector<std::string_view>& newLines);

// The line break ending the line that starts at `from`: its offset and its
// length, 0 at the text's end. A break is "\r\n", "\n" or a lone "\r", the
// line ends the editor's text and the compiler's positions count.
struct LineBreak {
  std::size_t at = 0;
  std::size_t length = 0;
};
LineBreak lineBreakFrom(std::string_view text, std::size_t from);

// Lines at line breaks (without them); a final break does not start an
// empty last line, an empty text has no lines.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace Ruvudizaraz::ODU::Core
