// The protocol's methods as tags: each names its method text, its parameter
// type and, for requests, its result type. Typed handlers and typed requests
// to the client are written against these tags.
//
// Thread-safety: compile-time descriptions only.
#pragma once

#include "lsp/ProtocolLanguage.hpp"
#include "lsp/ProtocolLifecycle.hpp"
#include "lsp/ProtocolWindow.hpp"
#include "lsp/ProtocolWorkspace.hpp"

#include <cstddef>
#include <string_view>

namespace lsp {

// The completion answer: items alone or a list with the incompleteness flag.
using CompletionResult = std::variant<std::vector<CompletionItem>, CompletionList>;
// CompletionResult is only an alias of a std::variant, so the JSON library finds this overload by
// argument-dependent lookup through the lsp types among the variant's arguments. It has to stay in
// this namespace to be found. It is inline because the header may be included in several
// translation units.
inline void to_json(Json& j, const CompletionResult& r) {
  // No tag is added for the chosen alternative: bare items become a JSON array, and a
  // CompletionList becomes whatever its own conversion writes. The receiver tells the two apart by
  // the shape of the JSON.
  std::visit([&](const auto& v) { j = v; }, r);
}

namespace methods {

// Expands to an empty struct that is used as a template argument and never needs an instance, as
// in env.request<methods::WorkDoneProgressCreate>. The preprocessor splits arguments at commas
// outside parentheses, and angle brackets do not protect them. A type such as std::variant<A, B>
// written directly as P or R would therefore count as two arguments and break the expansion; it
// needs a one-word alias first, as CompletionResult provides. A Result of std::nullptr_t marks a
// request whose successful answer carries no data, and an optional Result one that may answer
// null.
#define LSP_REQUEST(Tag, text, P, R)                                                               \
  struct Tag {                                                                                     \
    static constexpr std::string_view name = text;                                                 \
    static constexpr bool isRequest = true;                                                        \
    using Params = P;                                                                              \
    using Result = R;                                                                              \
  };
// Has no Result, so generic code that names Tag::Result fails to compile for a notification
// instead of waiting for an answer; isRequest lets such code branch beforehand. Both macros are
// undefined after the last tag, so new tags belong above those #undef lines.
#define LSP_NOTIFICATION(Tag, text, P)                                                             \
  struct Tag {                                                                                     \
    static constexpr std::string_view name = text;                                                 \
    static constexpr bool isRequest = false;                                                       \
    using Params = P;                                                                              \
  };

// Client to server.
LSP_REQUEST(Initialize, "initialize", InitializeParams, InitializeResult)
LSP_NOTIFICATION(Initialized, "initialized", InitializedParams)
LSP_REQUEST(Shutdown, "shutdown", Json, std::nullptr_t)
LSP_NOTIFICATION(Exit, "exit", Json)
LSP_NOTIFICATION(CancelRequest, "$/cancelRequest", CancelParams)
LSP_NOTIFICATION(DidOpenTextDocument, "textDocument/didOpen", DidOpenTextDocumentParams)
LSP_NOTIFICATION(DidChangeTextDocument, "textDocument/didChange", DidChangeTextDocumentParams)
LSP_NOTIFICATION(DidSaveTextDocument, "textDocument/didSave", DidSaveTextDocumentParams)
LSP_NOTIFICATION(DidCloseTextDocument, "textDocument/didClose", DidCloseTextDocumentParams)
LSP_NOTIFICATION(DidChangeConfiguration, "workspace/didChangeConfiguration",
                 DidChangeConfigurationParams)
LSP_NOTIFICATION(DidChangeWatchedFiles, "workspace/didChangeWatchedFiles",
                 DidChangeWatchedFilesParams)
LSP_NOTIFICATION(DidChangeWorkspaceFolders, "workspace/didChangeWorkspaceFolders",
                 DidChangeWorkspaceFoldersParams)
LSP_REQUEST(TextDocumentHover, "textDocument/hover", HoverParams, std::optional<Hover>)
LSP_REQUEST(TextDocumentDefinition, "textDocument/definition", DefinitionParams,
            std::optional<std::vector<Location>>)
LSP_REQUEST(TextDocumentTypeDefinition, "textDocument/typeDefinition", TypeDefinitionParams,
            std::optional<std::vector<Location>>)
LSP_REQUEST(TextDocumentReferences, "textDocument/references", ReferenceParams,
            std::optional<std::vector<Location>>)
LSP_REQUEST(TextDocumentDocumentHighlight, "textDocument/documentHighlight",
            DocumentHighlightParams, std::optional<std::vector<DocumentHighlight>>)
LSP_REQUEST(TextDocumentDocumentSymbol, "textDocument/documentSymbol", DocumentSymbolParams,
            std::optional<DocumentSymbolResult>)
LSP_REQUEST(WorkspaceSymbol, "workspace/symbol", WorkspaceSymbolParams,
            std::optional<std::vector<SymbolInformation>>)
LSP_REQUEST(TextDocumentCompletion, "textDocument/completion", CompletionParams,
            std::optional<CompletionResult>)
LSP_REQUEST(CompletionItemResolve, "completionItem/resolve", CompletionItem, CompletionItem)
LSP_REQUEST(TextDocumentCodeLens, "textDocument/codeLens", CodeLensParams,
            std::optional<std::vector<CodeLens>>)
LSP_REQUEST(CodeLensResolve, "codeLens/resolve", CodeLens, CodeLens)
LSP_REQUEST(WorkspaceExecuteCommand, "workspace/executeCommand", ExecuteCommandParams, Json)
LSP_NOTIFICATION(WorkDoneProgressCancel, "window/workDoneProgress/cancel",
                 WorkDoneProgressCancelParams)

// Server to client.
LSP_NOTIFICATION(PublishDiagnostics, "textDocument/publishDiagnostics", PublishDiagnosticsParams)
LSP_NOTIFICATION(WindowShowMessage, "window/showMessage", ShowMessageParams)
LSP_NOTIFICATION(WindowLogMessage, "window/logMessage", LogMessageParams)
LSP_NOTIFICATION(Progress, "$/progress", ProgressParams)
LSP_REQUEST(WorkspaceApplyEdit, "workspace/applyEdit", ApplyWorkspaceEditParams,
            ApplyWorkspaceEditResult)
LSP_REQUEST(ClientRegisterCapability, "client/registerCapability", RegistrationParams,
            std::nullptr_t)
LSP_REQUEST(ClientUnregisterCapability, "client/unregisterCapability", UnregistrationParams,
            std::nullptr_t)
LSP_REQUEST(WorkspaceConfiguration, "workspace/configuration", ConfigurationParams,
            std::vector<Json>)
LSP_REQUEST(WorkDoneProgressCreate, "window/workDoneProgress/create", WorkDoneProgressCreateParams,
            std::nullptr_t)

#undef LSP_REQUEST
#undef LSP_NOTIFICATION

} // namespace methods

// Encodes a result, writing an absent optional as null.
template <class T> Json encodeResult(const T& v) {
  // Must be if constexpr and not a plain if: the branch not taken is discarded for each T, and
  // `*v` would not compile for a result such as std::nullptr_t or InitializeResult.
  if constexpr (IsOptional<T>::value) {
    // Only the optional itself decides on null. For a references result, an empty optional gives
    // null, while a set optional holding an empty vector gives [].
    return v ? Json(*v) : Json(nullptr);
  } else {
    // Parentheses matter here: with braces the JSON library may take the value as an initializer
    // list and wrap it in a one-element array. A std::nullptr_t result becomes null this way.
    return Json(v);
  }
}

} // namespace lsp
