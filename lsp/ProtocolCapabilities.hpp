// Capabilities exchanged at initialisation: the parts of the client's
// capabilities that the server consults, and the server's own. Every level of
// the client's record is optional, and an absent level reads as "not
// supported" through `capability`.
//
// Thread-safety: plain values.
#pragma once

#include "lsp/ProtocolJson.hpp"

#include <string>
#include <vector>

namespace lsp {

// Models the capability records of both sides as plain structs, each paired with a macro call that
// ties its fields to JSON. The client's records nest from ClientCapabilities down to single flags,
// and the server's from ServerCapabilities. Server code asks about the client through the supports
// functions, which hand a path of member pointers to `capability`; that walks the optional levels
// and gives false at the first gap. Records are defined before the ones that contain them, because
// std::optional needs a complete type for its member.
struct DynamicRegistrationCapability {
  std::optional<bool> dynamicRegistration;
};
// The macro receives nothing but identifiers, so the field names have to match the protocol's
// member names. A field added to a struct must be added to its list as well.
LSP_JSON_STRUCT(DynamicRegistrationCapability, dynamicRegistration)

struct DidChangeWatchedFilesClientCapabilities {
  // Read by supportsWatchedFilesRegistration at the end of a three-step path; unset counts as
  // false there.
  std::optional<bool> dynamicRegistration;
  std::optional<bool> relativePatternSupport;
};
LSP_JSON_STRUCT(DidChangeWatchedFilesClientCapabilities, dynamicRegistration,
                relativePatternSupport)

struct WorkspaceEditClientCapabilities {
  std::optional<bool> documentChanges;
};
LSP_JSON_STRUCT(WorkspaceEditClientCapabilities, documentChanges)

struct WorkspaceClientCapabilities {
  std::optional<bool> applyEdit;
  std::optional<WorkspaceEditClientCapabilities> workspaceEdit;
  // Features for which only the registration flag is kept share this one record, here and in the
  // text document capabilities. One that needs a further flag gets a record of its own, as
  // didChangeWatchedFiles does.
  std::optional<DynamicRegistrationCapability> didChangeConfiguration;
  std::optional<DidChangeWatchedFilesClientCapabilities> didChangeWatchedFiles;
  std::optional<DynamicRegistrationCapability> symbol;
  std::optional<DynamicRegistrationCapability> executeCommand;
  std::optional<bool> workspaceFolders;
  // Read by supportsConfigurationRequest, which concerns the workspace/configuration request from
  // server to client.
  std::optional<bool> configuration;
};
LSP_JSON_STRUCT(WorkspaceClientCapabilities, applyEdit, workspaceEdit, didChangeConfiguration,
                didChangeWatchedFiles, symbol, executeCommand, workspaceFolders, configuration)

struct TextDocumentSyncClientCapabilities {
  std::optional<bool> dynamicRegistration;
  std::optional<bool> willSave;
  std::optional<bool> willSaveWaitUntil;
  std::optional<bool> didSave;
};
LSP_JSON_STRUCT(TextDocumentSyncClientCapabilities, dynamicRegistration, willSave,
                willSaveWaitUntil, didSave)

struct CompletionItemResolveSupport {
  // Not optional, unlike the flags around it: a missing list can be held here only as an empty
  // vector, or one level up as an unset resolveSupport.
  std::vector<std::string> properties;
};
LSP_JSON_STRUCT(CompletionItemResolveSupport, properties)

struct CompletionItemClientCapabilities {
  // The deepest flag the supports functions read: textDocument, completion and completionItem must
  // all be present before it counts.
  std::optional<bool> snippetSupport;
  std::optional<bool> commitCharactersSupport;
  // An unset list stays distinct from an empty one. `capability` cannot read this field, since its
  // last step must be an optional bool.
  std::optional<std::vector<std::string>> documentationFormat;
  std::optional<bool> deprecatedSupport;
  std::optional<bool> preselectSupport;
  std::optional<CompletionItemResolveSupport> resolveSupport;
  std::optional<bool> labelDetailsSupport;
};
LSP_JSON_STRUCT(CompletionItemClientCapabilities, snippetSupport, commitCharactersSupport,
                documentationFormat, deprecatedSupport, preselectSupport, resolveSupport,
                labelDetailsSupport)

struct CompletionClientCapabilities {
  std::optional<bool> dynamicRegistration;
  std::optional<CompletionItemClientCapabilities> completionItem;
  std::optional<bool> contextSupport;
};
LSP_JSON_STRUCT(CompletionClientCapabilities, dynamicRegistration, completionItem, contextSupport)

struct HoverClientCapabilities {
  std::optional<bool> dynamicRegistration;
  std::optional<std::vector<std::string>> contentFormat;
};
LSP_JSON_STRUCT(HoverClientCapabilities, dynamicRegistration, contentFormat)

struct DefinitionClientCapabilities {
  std::optional<bool> dynamicRegistration;
  std::optional<bool> linkSupport;
};
LSP_JSON_STRUCT(DefinitionClientCapabilities, dynamicRegistration, linkSupport)

struct DocumentSymbolClientCapabilities {
  std::optional<bool> dynamicRegistration;
  std::optional<bool> hierarchicalDocumentSymbolSupport;
};
LSP_JSON_STRUCT(DocumentSymbolClientCapabilities, dynamicRegistration,
                hierarchicalDocumentSymbolSupport)

struct PublishDiagnosticsClientCapabilities {
  std::optional<bool> relatedInformation;
  std::optional<bool> versionSupport;
  std::optional<bool> codeDescriptionSupport;
  std::optional<bool> dataSupport;
};
LSP_JSON_STRUCT(PublishDiagnosticsClientCapabilities, relatedInformation, versionSupport,
                codeDescriptionSupport, dataSupport)

struct TextDocumentClientCapabilities {
  std::optional<TextDocumentSyncClientCapabilities> synchronization;
  std::optional<CompletionClientCapabilities> completion;
  std::optional<HoverClientCapabilities> hover;
  std::optional<DefinitionClientCapabilities> definition;
  // Shares the record of definition, so a field added for one appears in both.
  std::optional<DefinitionClientCapabilities> typeDefinition;
  std::optional<DynamicRegistrationCapability> references;
  std::optional<DynamicRegistrationCapability> documentHighlight;
  std::optional<DocumentSymbolClientCapabilities> documentSymbol;
  std::optional<DynamicRegistrationCapability> codeLens;
  std::optional<PublishDiagnosticsClientCapabilities> publishDiagnostics;
};
LSP_JSON_STRUCT(TextDocumentClientCapabilities, synchronization, completion, hover, definition,
                typeDefinition, references, documentHighlight, documentSymbol, codeLens,
                publishDiagnostics)

struct WindowClientCapabilities {
  std::optional<bool> workDoneProgress;
};
LSP_JSON_STRUCT(WindowClientCapabilities, workDoneProgress)

struct ClientCapabilities {
  std::optional<WorkspaceClientCapabilities> workspace;
  std::optional<TextDocumentClientCapabilities> textDocument;
  std::optional<WindowClientCapabilities> window;
  // Kept as raw JSON because the protocol gives this member no fixed shape.
  std::optional<Json> experimental;
};
LSP_JSON_STRUCT(ClientCapabilities, workspace, textDocument, window, experimental)

// Follows a path of optional levels down to a flag; any absent level, or an
// absent flag, is false. Example:
//   capability(caps, &ClientCapabilities::workspace,
//              &WorkspaceClientCapabilities::didChangeWatchedFiles,
//              &DidChangeWatchedFilesClientCapabilities::dynamicRegistration)
template <class S, class M, class... Ms> bool capability(const S& s, M member, Ms... rest) {
  // Bound by reference, so no level of the record is copied on the way down.
  const auto& level = s.*member;
  // With no member pointers left, this level is the flag itself. An explicit false and an unset
  // flag give the same answer.
  if constexpr (sizeof...(Ms) == 0) {
    return level.value_or(false);
  } else {
    // The level is tested before it is dereferenced. For supportsWorkDoneProgress, an unset window
    // returns false at once; a set window recurses with workDoneProgress as the last member, and a
    // true there comes back as true.
    return level ? capability(*level, rest...) : false;
  }
}

// The client asks to be told about watched files through dynamic registration.
inline bool supportsWatchedFilesRegistration(const ClientCapabilities& c) {
  return capability(c, &ClientCapabilities::workspace,
                    &WorkspaceClientCapabilities::didChangeWatchedFiles,
                    &DidChangeWatchedFilesClientCapabilities::dynamicRegistration);
}
// createWorkDoneProgress does not consult this flag itself, so callers need to ask here before
// creating a token.
inline bool supportsWorkDoneProgress(const ClientCapabilities& c) {
  return capability(c, &ClientCapabilities::window, &WindowClientCapabilities::workDoneProgress);
}
inline bool supportsSnippets(const ClientCapabilities& c) {
  return capability(c, &ClientCapabilities::textDocument,
                    &TextDocumentClientCapabilities::completion,
                    &CompletionClientCapabilities::completionItem,
                    &CompletionItemClientCapabilities::snippetSupport);
}
inline bool supportsConfigurationRequest(const ClientCapabilities& c) {
  return capability(c, &ClientCapabilities::workspace, &WorkspaceClientCapabilities::configuration);
}

// The numbers are what goes over the wire, since the enum is converted as an integer; they must
// not be renumbered.
enum class TextDocumentSyncKind { None = 0, Full = 1, Incremental = 2 };
LSP_JSON_INT_ENUM(TextDocumentSyncKind)

struct SaveOptions {
  std::optional<bool> includeText;
};
LSP_JSON_STRUCT(SaveOptions, includeText)

struct TextDocumentSyncOptions {
  std::optional<bool> openClose;
  std::optional<TextDocumentSyncKind> change;
  std::optional<bool> willSave;
  std::optional<bool> willSaveWaitUntil;
  // Holds only the object form. The bare boolean that the protocol also allows for save cannot be
  // expressed with this type.
  std::optional<SaveOptions> save;
};
LSP_JSON_STRUCT(TextDocumentSyncOptions, openClose, change, willSave, willSaveWaitUntil, save)

struct CompletionOptions {
  std::optional<std::vector<std::string>> triggerCharacters;
  std::optional<bool> resolveProvider;
};
LSP_JSON_STRUCT(CompletionOptions, triggerCharacters, resolveProvider)

struct CodeLensOptions {
  std::optional<bool> resolveProvider;
};
LSP_JSON_STRUCT(CodeLensOptions, resolveProvider)

struct ExecuteCommandOptions {
  // Not optional, so a server without commands leaves executeCommandProvider unset instead of
  // leaving out the list.
  std::vector<std::string> commands;
};
LSP_JSON_STRUCT(ExecuteCommandOptions, commands)

struct WorkspaceFoldersServerCapabilities {
  std::optional<bool> supported;
  std::optional<bool> changeNotifications;
};
LSP_JSON_STRUCT(WorkspaceFoldersServerCapabilities, supported, changeNotifications)

struct WorkspaceServerCapabilities {
  std::optional<WorkspaceFoldersServerCapabilities> workspaceFolders;
};
LSP_JSON_STRUCT(WorkspaceServerCapabilities, workspaceFolders)

struct ServerCapabilities {
  std::optional<TextDocumentSyncOptions> textDocumentSync;
  // The boolean providers can only say yes or no; the option objects that the protocol accepts in
  // their place have no representation here.
  std::optional<bool> hoverProvider;
  // Support is announced by the presence of the record, not by a flag in it: a set
  // CompletionOptions with both fields unset still offers completion, only without trigger
  // characters or resolve. codeLensProvider works the same way.
  std::optional<CompletionOptions> completionProvider;
  std::optional<bool> definitionProvider;
  std::optional<bool> typeDefinitionProvider;
  std::optional<bool> referencesProvider;
  std::optional<bool> documentHighlightProvider;
  std::optional<bool> documentSymbolProvider;
  std::optional<bool> workspaceSymbolProvider;
  std::optional<CodeLensOptions> codeLensProvider;
  std::optional<ExecuteCommandOptions> executeCommandProvider;
  std::optional<WorkspaceServerCapabilities> workspace;
  std::optional<Json> experimental;
};
LSP_JSON_STRUCT(ServerCapabilities, textDocumentSync, hoverProvider, completionProvider,
                definitionProvider, typeDefinitionProvider, referencesProvider,
                documentHighlightProvider, documentSymbolProvider, workspaceSymbolProvider,
                codeLensProvider, executeCommandProvider, workspace, experimental)

} // namespace lsp
