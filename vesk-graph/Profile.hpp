// Build profiles: one self-contained HTML file (no scripts or styles from
// elsewhere) listing a database's keys with their steps, run times and
// dependencies.
#pragma once

#include "vesk-graph/Database.hpp"
#include "vesk-graph/Result.hpp"

#include <filesystem>
#include <string>

namespace vesk::graph {

// The profile's HTML text.
std::string renderProfile(const ShakeDatabase& db);

// Writes the profile to path (replacing the file).
Result<void> writeProfile(const std::filesystem::path& path, const ShakeDatabase& db);

} // namespace vesk::graph
