// What the editor told the server about the workspace: the workspace folders
// and the client's settings, one record per IDE state kept as an IDE global.
// Filled from the initialize request, changed by the workspace-folder
// notification and the configuration callback, read by rules (whether a file
// belongs to the workspace; the settings with their hash).
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Types/Result.hpp"
#include "lsp/ProtocolLifecycle.hpp"
#include "lsp/ProtocolWorkspace.hpp"
#include "vesk-graph/Action.hpp"
#include "vesk-graph/Result.hpp"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>

namespace Ruvudizaraz::ODU::Core::IdeConfiguration {

using Json = nlohmann::json;

// The settings with the hash consumers compare to see a change.
HashedClientSettings hashed(std::optional<Json> settings);

// Thread-safety: a plain value.
struct IdeConfiguration {
  std::unordered_set<lsp::NormalizedUri> workspaceFolders;
  HashedClientSettings clientSettings;
};

// "IdeConfiguration {workspaceFolders = fromList [...], clientSettings = ...}",
// in parentheses at argument precedence. Folders are listed in text order so
// that the form does not depend on hashing.
std::string showIdeConfiguration(const IdeConfiguration& c, int precedence = 0);

// The IDE global holding the record. Thread-safety: the cell locks; a reader
// sees a whole record, never one field old and one new.
struct IdeConfigurationVar {
  std::shared_ptr<Shake::Guarded<IdeConfiguration>> unIdeConfigurationRef;
};

// Root URI and workspace folders (absent and null alike give none) and the
// initialization options; nothing else of the request is read.
IdeConfiguration parseConfiguration(const lsp::InitializeParams& params);
lsp::NormalizedUri parseWorkspaceFolder(const lsp::WorkspaceFolder& folder);

// Fails as a second registration of the same global does.
Types::Result<void> registerIdeConfiguration(Shake::ShakeExtras& extras, IdeConfiguration config);

// Inside the graph; no build dependency is recorded. A missing global throws.
IdeConfiguration getIdeConfiguration(const vesk::graph::Action& a);
std::optional<Json> getClientSettings(const vesk::graph::Action& a);

// One locked update of one field; when f throws the record is unchanged and
// the exception reaches the caller. Neither marks keys dirty nor restarts.
Types::Result<void>
modifyWorkspaceFolders(Shake::IdeState& ide,
                       const std::function<std::unordered_set<lsp::NormalizedUri>(
                           std::unordered_set<lsp::NormalizedUri>)>& f);
Types::Result<void>
modifyClientSettings(Shake::IdeState& ide,
                     const std::function<std::optional<Json>(std::optional<Json>)>& f);

// Whether a folder's URI text contains the file's URI text as a whole path:
// equal, or continued by a '/' (or the folder itself ends in one).
bool folderContains(const std::string& folderUri, const std::string& fileUri);

// A relative path always belongs to the workspace (and reads nothing);
// an absolute one when some workspace folder contains it.
bool isWorkspaceFile(const vesk::graph::Action& a, const lsp::NormalizedFilePath& file);

} // namespace Ruvudizaraz::ODU::Core::IdeConfiguration
