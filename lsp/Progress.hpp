// Work-done progress towards the client: asking the client to create a
// token, then begin, report and end messages on it.
//
// Thread-safety: stateless functions over a thread-safe LspEnv.
#pragma once

#include "lsp/Server.hpp"

#include <functional>
#include <optional>

namespace lsp {

// Sends window/workDoneProgress/create; `done` gets nothing on success or
// the client's error (also when the connection ends first).
void createWorkDoneProgress(const LspEnv& env, const ProgressToken& token,
                            std::function<void(std::optional<ResponseError>)> done);

void sendProgressBegin(const LspEnv& env, const ProgressToken& token,
                       const WorkDoneProgressBegin& begin);
void sendProgressReport(const LspEnv& env, const ProgressToken& token,
                        const WorkDoneProgressReport& report);
void sendProgressEnd(const LspEnv& env, const ProgressToken& token, const WorkDoneProgressEnd& end);

} // namespace lsp
