// A line diff for position mappings between two texts: Myers' O(ND)
// algorithm in its linear-space form, so a large file with few changes costs
// little time and no quadratic table.
#pragma once

#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Core {

enum class DiffItem { Both, OldOnly, NewOnly };

// In-order items covering every line of both lists once; the Both items form
// a longest common subsequence. Lines compare by exact equality.
std::vector<DiffItem> diffLines(const std::vector<std::string_view>& oldLines,
                                const std::vector<std::string_view>& newLines);

// Lines at line feeds; a final line feed does not start an empty last line,
// an empty text has no lines. A carriage return is an ordinary character.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace Ruvudizaraz::ODU::Core
