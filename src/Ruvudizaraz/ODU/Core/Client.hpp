// What the IDE core may ask of the editor it serves: publish diagnostics,
// report work-done progress, send a notification or a request, and read the
// client's capabilities, configuration and open documents. The protocol
// front end implements it (`LSP/Client`); the shared state holds one, or
// none when no editor is connected (the console modes, most tests).
//
// Thread-safety: implementations are safe to call from any thread at once.
#pragma once

#include "lsp/JsonRpc.hpp"
#include "lsp/ProtocolCapabilities.hpp"
#include "lsp/ProtocolDocument.hpp"
#include "lsp/ProtocolWindow.hpp"
#include "lsp/VFS.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace Ruvudizaraz::ODU::Core {

class Client {
public:
  virtual ~Client() = default;

  virtual void publishDiagnostics(lsp::PublishDiagnosticsParams params) const = 0;
  virtual void sendNotification(const std::string& method, const lsp::Json& params) const = 0;
  // `answer` gets the client's result or error (also when the connection
  // ends first).
  virtual void
  sendRequest(const std::string& method, const lsp::Json& params,
              std::function<void(std::variant<lsp::Json, lsp::ResponseError>)> answer) const = 0;

  // Work-done progress: a token no earlier call returned, the request that
  // has the client create it (`created` gets nothing on success, else the
  // error), then begin, reports and end on it.
  virtual lsp::ProgressToken freshProgressToken() const = 0;
  virtual void
  createProgress(const lsp::ProgressToken& token,
                 std::function<void(std::optional<lsp::ResponseError>)> created) const = 0;
  virtual void progressBegin(const lsp::ProgressToken& token,
                             const lsp::WorkDoneProgressBegin& begin) const = 0;
  virtual void progressReport(const lsp::ProgressToken& token,
                              const lsp::WorkDoneProgressReport& report) const = 0;
  virtual void progressEnd(const lsp::ProgressToken& token,
                           const lsp::WorkDoneProgressEnd& end) const = 0;

  virtual lsp::ClientCapabilities clientCapabilities() const = 0;
  // The parsed configuration; null before the first one.
  virtual std::shared_ptr<const std::any> config() const = 0;
  virtual lsp::VFS vfs() const = 0;
};

} // namespace Ruvudizaraz::ODU::Core
