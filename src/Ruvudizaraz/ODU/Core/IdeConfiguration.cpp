// The workspace record, its parsing from initialize and the workspace test.
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Ruvudizaraz::ODU::Core::IdeConfiguration {

HashedClientSettings hashed(std::optional<Json> settings) {
  // Absent settings hash apart from every JSON value, null included.
  std::size_t h = settings ? hashCombine(defaultSalt, std::hash<Json>{}(*settings)) : 0x5eed;
  // The hash was computed above because this move leaves settings without a usable value.
  return HashedClientSettings{std::move(settings), h};
}

std::string showIdeConfiguration(const IdeConfiguration& c, int precedence) {
  std::vector<std::string> folders;
  for (const auto& f : c.workspaceFolders)
    folders.push_back(f.text);
  // The set has no fixed order, so plain texts are sorted here and turned back into URIs only for
  // showing.
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> shown;
  for (const auto& f : folders)
    shown.push_back(lsp::show(lsp::normalizedUriFromText(f)));
  // The JSON is dumped to text and then shown as a quoted string, so absent settings (Nothing)
  // stay distinct from a JSON null (Just "null").
  std::string settings = c.clientSettings.settings
                             ? "Just " + pretty::showString(c.clientSettings.settings->dump())
                             : std::string("Nothing");
  std::string body = "IdeConfiguration {workspaceFolders = fromList " + pretty::showList(shown) +
                     ", clientSettings = Hashed {hash = " + std::to_string(c.clientSettings.hash) +
                     ", value = " + settings + "}}";
  return pretty::showParen(precedence > 10, body);
}

lsp::NormalizedUri parseWorkspaceFolder(const lsp::WorkspaceFolder& folder) {
  return lsp::toNormalizedUri(folder.uri);
}

IdeConfiguration parseConfiguration(const lsp::InitializeParams& params) {
  IdeConfiguration c;
  // The folders form a set, so a root that is also listed among the workspace folders is kept
  // once.
  if (params.rootUri) c.workspaceFolders.insert(lsp::toNormalizedUri(*params.rootUri));
  if (params.workspaceFolders)
    for (const auto& f : *params.workspaceFolders)
      c.workspaceFolders.insert(parseWorkspaceFolder(f));
  c.clientSettings = hashed(params.initializationOptions);
  return c;
}

// The cell is held by shared pointer, so each copy of the global handed out later still refers to
// the same record.
Types::Result<void> registerIdeConfiguration(Shake::ShakeExtras& extras, IdeConfiguration config) {
  return Shake::addIdeGlobalExtras(
      extras,
      IdeConfigurationVar{std::make_shared<Shake::Guarded<IdeConfiguration>>(std::move(config))});
}

// Returns a copy of the record; a change made afterwards is not seen by a caller that keeps it.
IdeConfiguration getIdeConfiguration(const vesk::graph::Action& a) {
  return Shake::getIdeGlobalAction<IdeConfigurationVar>(a).unIdeConfigurationRef->read();
}

std::optional<Json> getClientSettings(const vesk::graph::Action& a) {
  return getIdeConfiguration(a).clientSettings.settings;
}

namespace {

// The update is computed on a copy and stored only when it succeeds.
template <class F> Types::Result<void> modify(Shake::IdeState& ide, F update) {
  auto var = Shake::getIdeGlobalState<IdeConfigurationVar>(ide);
  if (!var) return var.error();
  // The update runs inside the cell's lock, so reading the old record and storing the new one form
  // a single step and two concurrent changes cannot lose one another.
  var.value().unIdeConfigurationRef->with([&](IdeConfiguration& c) {
    IdeConfiguration next = c;
    update(next);
    c = std::move(next);
  });
  return {};
}

} // namespace

Types::Result<void>
modifyWorkspaceFolders(Shake::IdeState& ide,
                       const std::function<std::unordered_set<lsp::NormalizedUri>(
                           std::unordered_set<lsp::NormalizedUri>)>& f) {
  // f receives a copy of the current folders, and what it returns replaces the whole set; a
  // function that adds a folder must therefore return the old ones too.
  return modify(ide, [&](IdeConfiguration& c) { c.workspaceFolders = f(c.workspaceFolders); });
}

Types::Result<void>
modifyClientSettings(Shake::IdeState& ide,
                     const std::function<std::optional<Json>(std::optional<Json>)>& f) {
  // Settings go back through hashed, which keeps value and hash in step; when f returns none, the
  // record gets the hash for absent settings.
  return modify(
      ide, [&](IdeConfiguration& c) { c.clientSettings = hashed(f(c.clientSettings.settings)); });
}

bool folderContains(const std::string& folderUri, const std::string& fileUri) {
  if (folderUri.size() > fileUri.size() || fileUri.compare(0, folderUri.size(), folderUri) != 0)
    return false;
  // A plain prefix would count file:///w/project2 as inside file:///w/proj.
  if (fileUri.size() == folderUri.size()) return true;
  return (!folderUri.empty() && folderUri.back() == '/') || fileUri[folderUri.size()] == '/';
}

bool isWorkspaceFile(const vesk::graph::Action& a, const lsp::NormalizedFilePath& file) {
  const std::string& path = lsp::fromNormalizedFilePath(file);
  // An empty path counts as relative. Returning before the configuration is read means such files
  // need no registered global.
  if (path.empty() || path.front() != '/') return true;
  IdeConfiguration c = getIdeConfiguration(a);
  const std::string& uri = lsp::normalizedFilePathToUri(file).text;
  // With no workspace folders this is false for every absolute path.
  return std::any_of(c.workspaceFolders.begin(), c.workspaceFolders.end(),
                     [&](const lsp::NormalizedUri& f) { return folderContains(f.text, uri); });
}

} // namespace Ruvudizaraz::ODU::Core::IdeConfiguration
