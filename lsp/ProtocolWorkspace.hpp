// Protocol types of the workspace: folders, configuration, watched files and
// dynamic registration of capabilities.
//
// Thread-safety: plain values.
#pragma once

#include "lsp/ProtocolDocument.hpp"

namespace lsp {

struct WorkspaceFolder {
  Uri uri;
  std::string name;
  // Both members count, so two folders with the same URI but different names are unequal.
  friend bool operator==(const WorkspaceFolder&, const WorkspaceFolder&) = default;
};
LSP_JSON_STRUCT(WorkspaceFolder, uri, name)

struct WorkspaceFoldersChangeEvent {
  std::vector<WorkspaceFolder> added;
  std::vector<WorkspaceFolder> removed;
};
LSP_JSON_STRUCT(WorkspaceFoldersChangeEvent, added, removed)

struct DidChangeWorkspaceFoldersParams {
  WorkspaceFoldersChangeEvent event;
};
LSP_JSON_STRUCT(DidChangeWorkspaceFoldersParams, event)

struct DidChangeConfigurationParams {
  // A plain Json field never fails to decode: a missing "settings" reads as null, the same as an
  // explicit null.
  Json settings;
};
LSP_JSON_STRUCT(DidChangeConfigurationParams, settings)

struct ConfigurationItem {
  std::optional<Uri> scopeUri;
  std::optional<std::string> section;
};
LSP_JSON_STRUCT(ConfigurationItem, scopeUri, section)

struct ConfigurationParams {
  // The client answers with an array in the order of these items, so a reply is matched to its
  // item by index.
  std::vector<ConfigurationItem> items;
};
LSP_JSON_STRUCT(ConfigurationParams, items)

enum class FileChangeType { Created = 1, Changed = 2, Deleted = 3 };
// Decoding casts the integer without checking it against the list, so a value such as 9 arrives
// unnamed; show() returns "FileChangeType_Unknown" for it.
LSP_JSON_INT_ENUM(FileChangeType)
// "FileChangeType_Created", "FileChangeType_Changed", "FileChangeType_Deleted".
std::string_view show(FileChangeType t);

struct FileEvent {
  Uri uri;
  FileChangeType type = FileChangeType::Changed;
};
LSP_JSON_STRUCT(FileEvent, uri, type)

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;
};
LSP_JSON_STRUCT(DidChangeWatchedFilesParams, changes)

// Bits of a watcher's kind; 7 watches creation, change and deletion.
enum class WatchKind : unsigned { Create = 1, Change = 2, Delete = 4 };

struct FileSystemWatcher {
  std::string globPattern;
  // A plain number because it holds a combination of WatchKind bits: creation and deletion
  // together are 1 + 4 = 5. When absent, the protocol takes it as 7.
  std::optional<unsigned> kind;
};
LSP_JSON_STRUCT(FileSystemWatcher, globPattern, kind)

struct DidChangeWatchedFilesRegistrationOptions {
  std::vector<FileSystemWatcher> watchers;
};
LSP_JSON_STRUCT(DidChangeWatchedFilesRegistrationOptions, watchers)

struct Registration {
  // Chosen by the sender and repeated in an Unregistration to withdraw this registration, so it
  // should be unique among live ones.
  std::string id;
  std::string method;
  // Its shape depends on method; for watched files it is an encoded
  // DidChangeWatchedFilesRegistrationOptions.
  std::optional<Json> registerOptions;
};
LSP_JSON_STRUCT(Registration, id, method, registerOptions)

struct RegistrationParams {
  std::vector<Registration> registrations;
};
LSP_JSON_STRUCT(RegistrationParams, registrations)

struct Unregistration {
  std::string id;
  std::string method;
};
LSP_JSON_STRUCT(Unregistration, id, method)

struct UnregistrationParams {
  // The macro makes the JSON key from this name, so correcting the spelling would send a key the
  // client does not know.
  std::vector<Unregistration> unregisterations; // sic: the protocol's spelling
};
LSP_JSON_STRUCT(UnregistrationParams, unregisterations)

} // namespace lsp
