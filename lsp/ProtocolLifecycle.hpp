// Protocol types of the connection's life: initialize and its result,
// initialized, and request cancellation.
//
// Thread-safety: plain values.
#pragma once

#include "lsp/JsonRpc.hpp"
#include "lsp/ProtocolCapabilities.hpp"
#include "lsp/ProtocolWorkspace.hpp"

namespace lsp {

struct ClientInfo {
  std::string name;
  std::optional<std::string> version;
};
LSP_JSON_STRUCT(ClientInfo, name, version)
using ServerInfo = ClientInfo;

struct InitializeParams {
  // The protocol sends null when no parent process exists; that and a missing key both read as
  // empty.
  std::optional<std::int32_t> processId;
  std::optional<ClientInfo> clientInfo;
  std::optional<std::string> locale;
  std::optional<std::string> rootPath; // deprecated in favour of rootUri
  std::optional<Uri> rootUri;
  // An explicit null is kept, so this can hold a value that is itself null. Check for both before
  // reading options.
  std::optional<Json> initializationOptions;
  // Required: decoding throws if the key is missing.
  ClientCapabilities capabilities;
  std::optional<std::string> trace;
  // Null or missing gives no value, while [] gives an empty list.
  std::optional<std::vector<WorkspaceFolder>> workspaceFolders;
  std::optional<ProgressToken> workDoneToken;
};
LSP_JSON_STRUCT(InitializeParams, processId, clientInfo, locale, rootPath, rootUri,
                initializationOptions, capabilities, trace, workspaceFolders, workDoneToken)

struct InitializeResult {
  ServerCapabilities capabilities;
  std::optional<ServerInfo> serverInfo;
};
LSP_JSON_STRUCT(InitializeResult, capabilities, serverInfo)

struct InitializedParams {};
// With no fields to list, the macro does not apply. Setting an object matters, as a default Json
// would be sent as null.
inline void to_json(Json& j, const InitializedParams&) {
  j = Json::object();
}
// Ignores its input, so null or unexpected params still decode.
inline void from_json(const Json&, InitializedParams&) {}

struct CancelParams {
  RequestId id;
};
LSP_JSON_STRUCT(CancelParams, id)

} // namespace lsp
