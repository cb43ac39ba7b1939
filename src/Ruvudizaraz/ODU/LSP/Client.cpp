/*
 * Adapts an LSP environment to the IDE core's abstract client. Each override passes its arguments
 * to the held environment, or to an lsp helper that takes the environment, and hands back what
 * that returns. The class is hidden in this file, so callers get it through the factory at the
 * end, as a shared pointer to const.
 */
#include "Ruvudizaraz/ODU/LSP/Client.hpp"

#include "lsp/Progress.hpp"

namespace Ruvudizaraz::ODU::LSP {
namespace {

// Thread-safety: LspEnv is.
class LspClient final : public Core::Client {
public:
  explicit LspClient(lsp::LspEnv env) : env_(std::move(env)) {}

  void publishDiagnostics(lsp::PublishDiagnosticsParams params) const override {
    // The template argument fixes the protocol method, so this path takes typed parameters where
    // sendNotification takes a method name and raw JSON.
    env_.send<lsp::methods::PublishDiagnostics>(params);
  }
  void sendNotification(const std::string& method, const lsp::Json& params) const override {
    env_.sendNotification(method, params);
  }
  void sendRequest(
      const std::string& method, const lsp::Json& params,
      std::function<void(std::variant<lsp::Json, lsp::ResponseError>)> answer) const override {
    env_.sendRequest(method, params, std::move(answer));
  }

  lsp::ProgressToken freshProgressToken() const override { return env_.freshProgressToken(); }
  void
  createProgress(const lsp::ProgressToken& token,
                 std::function<void(std::optional<lsp::ResponseError>)> created) const override {
    lsp::createWorkDoneProgress(env_, token, std::move(created));
  }
  void progressBegin(const lsp::ProgressToken& token,
                     const lsp::WorkDoneProgressBegin& begin) const override {
    lsp::sendProgressBegin(env_, token, begin);
  }
  void progressReport(const lsp::ProgressToken& token,
                      const lsp::WorkDoneProgressReport& report) const override {
    lsp::sendProgressReport(env_, token, report);
  }
  void progressEnd(const lsp::ProgressToken& token,
                   const lsp::WorkDoneProgressEnd& end) const override {
    lsp::sendProgressEnd(env_, token, end);
  }

  lsp::ClientCapabilities clientCapabilities() const override { return env_.clientCapabilities(); }
  std::shared_ptr<const std::any> config() const override { return env_.config(); }
  lsp::VFS vfs() const override { return env_.vfs(); }

private:
  // The overrides are const, so whatever they call on this member must be callable on a const
  // environment.
  lsp::LspEnv env_;
};

} // namespace

std::shared_ptr<const Core::Client> lspClient(lsp::LspEnv env) {
  return std::make_shared<LspClient>(std::move(env));
}

} // namespace Ruvudizaraz::ODU::LSP
