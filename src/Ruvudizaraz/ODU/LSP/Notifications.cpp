// Document and workspace notification handlers of the "tessel-core" plugin.
#include "Ruvudizaraz/ODU/LSP/Notifications.hpp"

#include "Ruvudizaraz/ODU/Core/FileExists.hpp"
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/ClientUris.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/PositionMappings.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"
#include "Ruvudizaraz/ODU/LSP/Client.hpp"
#include "lsp/ProtocolDocument.hpp"
#include "lsp/ProtocolJson.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <stdexcept>

namespace Ruvudizaraz::ODU::LSP::Notifications {

using Json = nlohmann::json;
using Core::Shake::IdeState;
using vesk::plugin::Priority;
namespace FileStore = Core::FileStore;
namespace OfInterest = Core::OfInterest;

// Turns editor notifications about documents, watched files, workspace folders and startup into
// updates of the IDE state. descriptor registers one handler per method name; the handlers keep no
// state of their own beyond the log recorder and work on the IdeState they are given. Open and
// change first update the position mapping and the remembered text for whatever URI arrives, and
// only then, if the URI names a file, the files of interest and the file store. Bad parameters or
// a failed checked operation throw, so the later steps of that handler do not run.
pretty::Doc prettyLog(const Log& log) {
  if (const auto* l = std::get_if<LogFileStore>(&log)) return FileStore::prettyLog(l->log);
  return Core::Shake::prettyLog(std::get<LogShake>(log).log);
}

// The payload is shown at precedence 11 so that it can parenthesise itself as a constructor
// argument. The same rule applies to the whole: at the default 0 the result is a bare "LogShake
// ...", at 11 it is "(LogShake ...)".
std::string showLog(const Log& log, int precedence) {
  std::string body = std::holds_alternative<LogFileStore>(log)
                         ? "LogFileStore " + FileStore::showLog(std::get<LogFileStore>(log).log, 11)
                         : "LogShake " + Core::Shake::showLog(std::get<LogShake>(log).log, 11);
  return pretty::showParen(precedence > 10, body);
}

std::string showFileChanges(const FileStore::FileChanges& changes) {
  std::vector<std::string> items;
  for (const auto& [file, type] : changes)
    items.push_back("(" + lsp::show(file) + "," + std::string(lsp::show(type)) + ")");
  std::string out = "[";
  // The comma goes before each item but the first, so no changes give "[]" and two give
  // "[(a,t),(b,u)]".
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? "," : "") + items[i];
  return out + "]";
}

void whenUriFile(const std::string& uri,
                 const std::function<void(const lsp::NormalizedFilePath&)>& f) {
  // f runs before this returns, which is why the handlers can pass lambdas that capture their
  // locals by reference. An exception from f reaches the caller.
  if (auto path = lsp::uriToFilePath(lsp::Uri{uri})) f(lsp::toNormalizedFilePath(*path));
}

namespace {

// Null parameters are decoded as an empty object, so a notification sent without any is judged by
// the fields T requires rather than by its JSON type. A decoding error comes back as a string and
// is rethrown as an exception, which ends the handler before it has changed anything.
template <class T> T decode(const Json& params) {
  auto d = lsp::decodeJson<T>(params.is_null() ? Json::object() : params);
  if (auto* e = std::get_if<std::string>(&d)) throw std::runtime_error(*e);
  return std::get<T>(std::move(d));
}

void debug(IdeState& ide, const std::string& text) {
  ide.shakeExtras->logger(Priority::Debug, text);
}

// The modules' own operations report a missing global as a value; here it
// ends the handler, which the dispatch logs.
void check(const Types::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

// Keeps the order of the client's list. It matters because in the protocol each change applies to
// the text the previous one left.
std::vector<Core::ContentChange>
contentChanges(const std::vector<lsp::TextDocumentContentChangeEvent>& changes) {
  std::vector<Core::ContentChange> out;
  for (const auto& c : changes) {
    if (const auto* p = std::get_if<lsp::TextDocumentContentChangePartial>(&c)) {
      // The alternative is built in place first and filled afterwards; std::get on it cannot fail
      // because it was chosen on this line.
      out.emplace_back(std::in_place_type<Core::PartialContentChange>);
      auto& pc = std::get<Core::PartialContentChange>(out.back());
      pc.range = p->range;
      pc.rangeLength = p->rangeLength;
      pc.text = p->text;
    } else {
      out.emplace_back(std::in_place_type<Core::WholeContentChange>,
                       std::get<lsp::TextDocumentContentChangeWholeDocument>(c).text);
    }
  }
  return out;
}

// The document's text before `changes`, read only when a whole-document
// change needs it.
std::string textBefore(IdeState& ide, const lsp::NormalizedUri& uri,
                       const std::vector<Core::ContentChange>& changes) {
  // One whole-document change anywhere in the batch is enough to need the old text. A batch of
  // ranged edits alone gets an empty string and skips the lookup.
  bool whole = std::any_of(changes.begin(), changes.end(), [](const Core::ContentChange& c) {
    return std::holds_alternative<Core::WholeContentChange>(c);
  });
  return whole ? Core::Shake::rememberedDocumentText(*ide.shakeExtras, uri) : std::string();
}

// Keeps the document's text as the client's change left it in `vfs`.
void rememberText(IdeState& ide, const lsp::VFS& vfs, const lsp::NormalizedUri& uri) {
  // If `vfs` has no entry for the URI, the text remembered earlier stays as it was.
  if (auto vf = vfs.lookup(uri)) Core::Shake::rememberDocumentText(*ide.shakeExtras, uri, vf->text);
}

using Handler = vesk::plugin::PluginNotificationHandler<Plugin::Env>;

} // namespace

Plugin::PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder,
                                    vesk::plugin::PluginId id) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(std::move(id));
  d.pluginPriority = tesselNotificationsPluginPriority;
  // Wraps the file store's messages in LogFileStore so they can go to the plugin's own recorder.
  // The handlers capture the adapted recorder by value because they live on in the returned
  // descriptor after this function ends.
  auto fileStoreRecorder = vesk::plugin::cmapWithPrio<FileStore::Log, Log>(
      [](const FileStore::Log& m) { return LogFileStore{m}; }, recorder);
  auto& hs = d.pluginNotificationHandlers;
  hs.emplace("textDocument/didOpen",
             Handler([fileStoreRecorder](lsp::LspEnv&, const auto&, IdeState& ide,
                                         const lsp::VFS& vfs, const Json& p) {
               auto params = decode<lsp::DidOpenTextDocumentParams>(p);
               const std::string& uri = params.textDocument.uri.getUri;
               Core::Shake::rememberClientUri(*ide.shakeExtras, params.textDocument.uri);
               auto uriN = lsp::toNormalizedUri(params.textDocument.uri);
               // Opening carries a version but no edits, hence the empty change list and the empty
               // earlier text.
               Core::Shake::updatePositionMapping(*ide.shakeExtras, uriN,
                                                  params.textDocument.version, {}, "");
               // Done outside the file check, so a document whose URI names no file also has an
               // earlier text to compare when a whole-document change arrives.
               rememberText(ide, vfs, uriN);
               whenUriFile(uri, [&](const lsp::NormalizedFilePath& file) {
                 // Opening passes true and a change passes false; this flag is what distinguishes
                 // the two in the files of interest. A failure here throws before the file store
                 // hears of the file.
                 check(OfInterest::addFileOfInterest(ide, file, Core::Modified{true}));
                 FileStore::setFileModified(fileStoreRecorder, Core::Shake::VFSModified{vfs}, ide,
                                            false, file);
                 // Logged inside the file check, so opening a non-file URI leaves no line, whereas
                 // change and save log for those too.
                 debug(ide, "Opened text document: " + uri);
               });
             }));
  hs.emplace("textDocument/didChange",
             Handler([fileStoreRecorder](lsp::LspEnv&, const auto&, IdeState& ide,
                                         const lsp::VFS& vfs, const Json& p) {
               auto params = decode<lsp::DidChangeTextDocumentParams>(p);
               const std::string& uri = params.textDocument.uri.getUri;
               // A whole-document change is mapped through the diff of the
               // two texts.
               auto uriN = lsp::toNormalizedUri(params.textDocument.uri);
               auto changes = contentChanges(params.contentChanges);
               // Has to come before rememberText. With "ab" remembered and a whole-document change
               // to "abc", textBefore must still return "ab"; after rememberText it would return
               // "abc" and the diff would be empty.
               Core::Shake::updatePositionMapping(*ide.shakeExtras, uriN,
                                                  params.textDocument.version, changes,
                                                  textBefore(ide, uriN, changes));
               rememberText(ide, vfs, uriN);
               whenUriFile(uri, [&](const lsp::NormalizedFilePath& file) {
                 check(OfInterest::addFileOfInterest(ide, file, Core::Modified{false}));
                 FileStore::setFileModified(fileStoreRecorder, Core::Shake::VFSModified{vfs}, ide,
                                            false, file);
               });
               debug(ide, "Modified text document: " + uri);
             }));
  hs.emplace("textDocument/didSave",
             Handler([fileStoreRecorder](lsp::LspEnv&, const auto&, IdeState& ide,
                                         const lsp::VFS& vfs, const Json& p) {
               auto params = decode<lsp::DidSaveTextDocumentParams>(p);
               const std::string& uri = params.textDocument.uri.getUri;
               whenUriFile(uri, [&](const lsp::NormalizedFilePath& file) {
                 // Saving keeps the file of interest but marks it OnDisk, until the next change
                 // marks it Modified again. It brings no edit, so the position mapping and the
                 // remembered text are left alone.
                 check(OfInterest::addFileOfInterest(ide, file, Core::OnDisk{}));
                 // Save is the one document event that passes true as the flag before the file;
                 // open and change pass false.
                 FileStore::setFileModified(fileStoreRecorder, Core::Shake::VFSModified{vfs}, ide,
                                            true, file);
               });
               debug(ide, "Saved text document: " + uri);
             }));
  hs.emplace("textDocument/didClose", Handler([](lsp::LspEnv&, const auto&, IdeState& ide,
                                                 const lsp::VFS& vfs, const Json& p) {
               auto params = decode<lsp::DidCloseTextDocumentParams>(p);
               const std::string& uri = params.textDocument.uri.getUri;
               whenUriFile(uri, [&](const lsp::NormalizedFilePath& file) {
                 // The file leaves the set before garbage collection is scheduled. If either step
                 // fails, the throw leaves the position mapping open and nothing is reported as
                 // modified.
                 check(OfInterest::deleteFileOfInterest(ide, file));
                 check(OfInterest::scheduleGarbageCollection(ide));
                 // A closed buffer's versions are never mapped again.
                 Core::Shake::closePositionMapping(*ide.shakeExtras, file.uri);
                 // One text serves as both the restart reason and the log line.
                 std::string reason = "Closed text document: " + uri;
                 FileStore::setSomethingModified(Core::Shake::VFSModified{vfs}, ide, {}, reason);
                 debug(ide, reason);
               });
             }));
  hs.emplace("workspace/didChangeWatchedFiles", Handler([](lsp::LspEnv&, const auto&, IdeState& ide,
                                                           const lsp::VFS& vfs, const Json& p) {
               auto params = decode<lsp::DidChangeWatchedFilesParams>(p);
               // Read once, ahead of the loop, so the whole batch is filtered against the same set
               // and a failure ends the handler before anything has changed.
               auto foi = OfInterest::getFilesOfInterest(ide);
               if (!foi) throw std::runtime_error(foi.error().message);
               // Open documents are the editor's business, not the disk's.
               FileStore::FileChanges changes;
               // Events whose URI names no file are dropped, as are those for files of interest.
               // If A is open and B is not, events for both leave only B's, in the client's order.
               for (const auto& e : params.changes)
                 if (auto path = lsp::uriToFilePath(e.uri)) {
                   auto file = lsp::toNormalizedFilePath(*path);
                   if (!foi.value().contains(file)) changes.emplace_back(file, e.type);
                 }
               // A batch that concerned only open documents ends here, without a log line or a
               // restart.
               if (changes.empty()) return;
               std::string text = showFileChanges(changes);
               debug(ide, "Watched file events: " + text);
               // Existence and file store entries are brought up to date before
               // setSomethingModified, so that the work it triggers does not start from the old
               // ones.
               check(Core::FileExists::modifyFileExists(ide, changes));
               FileStore::resetFileStore(ide, changes);
               FileStore::setSomethingModified(Core::Shake::VFSModified{vfs}, ide, {}, text);
             }));
  hs.emplace("workspace/didChangeWorkspaceFolders",
             Handler([](lsp::LspEnv&, const auto&, IdeState& ide, const lsp::VFS&, const Json& p) {
               auto params = decode<lsp::DidChangeWorkspaceFoldersParams>(p);
               // Folders are compared in normalized form, and the sets collapse duplicates within
               // the event.
               std::unordered_set<lsp::NormalizedUri> added, removed;
               for (const auto& f : params.event.added)
                 added.insert(Core::IdeConfiguration::parseWorkspaceFolder(f));
               for (const auto& f : params.event.removed)
                 removed.insert(Core::IdeConfiguration::parseWorkspaceFolder(f));
               check(Core::IdeConfiguration::modifyWorkspaceFolders(
                   ide, [&](std::unordered_set<lsp::NormalizedUri> folders) {
                     // Removal goes first, so a folder named in both lists stays. From {A, B},
                     // removing {A} and adding {A, C} gives {A, B, C}. Erasing a folder that is
                     // not there changes nothing.
                     for (const auto& f : removed)
                       folders.erase(f);
                     folders.insert(added.begin(), added.end());
                     return folders;
                   }));
             }));
  // Accepted and ignored. The parameters are not decoded, so malformed ones raise no error either.
  hs.emplace("workspace/didChangeConfiguration",
             Handler([](lsp::LspEnv&, const auto&, IdeState&, const lsp::VFS&, const Json&) {}));
  hs.emplace("initialized", Handler([](lsp::LspEnv& env, const auto&, IdeState& ide,
                                       const lsp::VFS&, const Json&) {
               // The session is started before the options are read; if reading them fails, the
               // handler ends with the session started and no watches registered.
               Core::Shake::shakeSessionInit(ide);
               auto options = Core::Shake::getIdeOptionsIO(*ide.shakeExtras);
               if (!options) throw std::runtime_error(options.error().message);
               // The globs depend on the options, which is why those are needed first. A false
               // result is not an error: it is only logged.
               if (!FileStore::registerFileWatches(*lspClient(env),
                                                   Core::FileExists::watchedGlobs(options.value())))
                 debug(ide, "Warning: Client does not support watched files. Falling back to OS "
                            "polling");
             }));
  return d;
}

} // namespace Ruvudizaraz::ODU::LSP::Notifications
