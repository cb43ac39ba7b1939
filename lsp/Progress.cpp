// Work-done progress messages.
#include "lsp/Progress.hpp"

namespace lsp {

// Forwards each progress step to the LspEnv as a typed message, holding no state, so the caller
// keeps the token and the order of create, begin, report and end.
void createWorkDoneProgress(const LspEnv& env, const ProgressToken& token,
                            std::function<void(std::optional<ResponseError>)> done) {
  env.request<methods::WorkDoneProgressCreate>(
      WorkDoneProgressCreateParams{token},
      [done = std::move(done)](std::variant<std::nullptr_t, ResponseError> r) {
        // An empty callback is allowed: the request is still sent and its outcome dropped.
        if (!done) return;
        if (auto* e = std::get_if<ResponseError>(&r))
          done(std::move(*e));
        else
          done(std::nullopt);
      });
}

void sendProgressBegin(const LspEnv& env, const ProgressToken& token,
                       const WorkDoneProgressBegin& begin) {
  // Begin, report and end share one notification, so the payload is converted to plain Json first.
  env.send<methods::Progress>(ProgressParams{token, Json(begin)});
}

void sendProgressReport(const LspEnv& env, const ProgressToken& token,
                        const WorkDoneProgressReport& report) {
  env.send<methods::Progress>(ProgressParams{token, Json(report)});
}

void sendProgressEnd(const LspEnv& env, const ProgressToken& token,
                     const WorkDoneProgressEnd& end) {
  env.send<methods::Progress>(ProgressParams{token, Json(end)});
}

} // namespace lsp
