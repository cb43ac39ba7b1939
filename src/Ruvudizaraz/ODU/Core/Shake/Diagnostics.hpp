// Diagnostics per document and source (shown and hidden stores), and their
// publication to the client: a non-empty list at once, an empty one after a
// short delay, only when it differs from what the client was last sent, and
// to the log when no client is connected.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

// How long an empty list waits, so that a rerun about to report the same
// errors does not make them flicker.
inline constexpr double emptyDiagnosticsDelay = 0.1;

// Stores the rule key's diagnostics for the file and registers their
// publication. `key` is the graph key of the rule key alone (its text is the
// diagnostics' source in the stores).
void updateFileDiagnostics(const Recorder& recorder, const NormalizedFilePath& file,
                           std::optional<std::int32_t> version, const vesk::graph::Key& key,
                           ShakeExtras& extras,
                           std::vector<std::pair<Types::ShowDiagnostic, lsp::Diagnostic>> current);

// Every stored diagnostic of a store, as (file, marker, diagnostic). The
// hidden store's entries keep their HideDiag mark.
std::vector<Types::FileDiagnostic> getAllDiagnostics(const DiagnosticStore& store,
                                                     Types::ShowDiagnostic mark);
std::vector<Types::FileDiagnostic> getDiagnostics(const IdeState& ide);
std::vector<Types::FileDiagnostic> getHiddenDiagnostics(const IdeState& ide);

} // namespace Ruvudizaraz::ODU::Core::Shake
