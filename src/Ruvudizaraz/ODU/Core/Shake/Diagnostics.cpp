// Diagnostics stores and publication.
#include "Ruvudizaraz/ODU/Core/Shake/Diagnostics.hpp"

#include "Ruvudizaraz/ODU/Core/Shake/ClientUris.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::Core::Shake {

namespace {

// Keeps each document's diagnostics by source in a shown and a hidden store, and sends the client
// the merged shown list. updateFileDiagnostics splits a rule's new list by mark, updates both
// stores one after the other, and registers a delayed publication; publish later compares that
// list with the last one recorded and sends or logs it only if they differ. forgetFileDiagnostics
// clears both stores and, when something was last published, registers an empty publication. The
// getters flatten a store into a list of file diagnostics while holding its lock.
std::string showVersion(const std::optional<std::int32_t>& v) {
  if (!v) return "Nothing";
  return *v < 0 ? "Just (" + std::to_string(*v) + ")" : "Just " + std::to_string(*v);
}

// Replaces one source's list and returns the merged list of all the document's sources. Works on
// the bare store, so callers run it inside the store's `with`.
template <class Tag>
std::vector<lsp::Diagnostic>
updateStore(DiagnosticStore& store, const NormalizedUri& uri, const std::string& source,
            std::optional<std::int32_t> version, std::vector<lsp::Diagnostic> list,
            const std::string& prefix, const Tag& tag) {
  tag(prefix + "count", std::to_string(list.size()));
  lsp::sortDiagnostics(list);
  auto it = store.find(uri);
  if (it == store.end()) {
    lsp::StoreItem item{version, {}};
    item.diagnosticsBySource[source] = std::move(list);
    it = store.emplace(uri, std::move(item)).first;
  } else {
    lsp::StoreItem& old = it->second;
    // Counts the sources that had diagnostics, not the diagnostics themselves: lists of 2, 0 and 5
    // entries give 2.
    std::size_t nonEmpty = 0;
    for (const auto& [_, l] : old.diagnosticsBySource)
      nonEmpty += !l.empty();
    tag(prefix + "previous version", showVersion(old.version));
    tag(prefix + "previous count", std::to_string(nonEmpty));
    // A different version means the other sources' lists describe another text, so they go too.
    // From version 3 to 4 only this source's new list remains; from 3 to 3 the others stay.
    if (old.version != version) old.diagnosticsBySource.clear();
    old.version = version;
    old.diagnosticsBySource[source] = std::move(list);
  }
  return lsp::allDiagnostics(it->second);
}

// `uri` names the file as the client spelt it.
void publish(const Recorder& recorder, Guarded<PublishedDiagnostics>& publishedDiagnostics,
             const std::shared_ptr<const Client>& client, const NormalizedFilePath& file,
             const lsp::Uri& uri, std::optional<std::int32_t> version, const std::string& keyText,
             std::vector<lsp::Diagnostic> list) {
  Tracing::withTrace("report diagnostics " + file.path, [&](auto tag) {
    // The old list is taken out and the new one recorded under one lock, so two publications
    // cannot both compare against the same old list.
    std::vector<lsp::Diagnostic> previous =
        publishedDiagnostics.with([&](PublishedDiagnostics& published) {
          auto& slot = published[file.uri];
          std::vector<lsp::Diagnostic> old = std::move(slot);
          slot = list;
          return old;
        });
    // A file without a record gets an empty one above, so a first empty list sends nothing. The
    // version is not compared: the same list under a newer version is not sent again.
    if (previous == list) return;
    // The list is recorded as published even without a client, so the log too gets only changes.
    if (!client) {
      std::vector<Types::FileDiagnostic> fds;
      for (const auto& d : list)
        fds.push_back(Types::FileDiagnostic{file, Types::ShowDiagnostic::ShowDiag, d});
      vesk::plugin::logWith(recorder, vesk::plugin::Priority::Info,
                            Log(LogDiagsDiffButNoLspEnv{std::move(fds)}));
      return;
    }
    tag("count", std::to_string(list.size()));
    tag("key", keyText);
    client->publishDiagnostics(lsp::PublishDiagnosticsParams{uri, version, std::move(list)});
  });
}

} // namespace

void updateFileDiagnostics(const Recorder& recorder, const NormalizedFilePath& file,
                           std::optional<std::int32_t> version, const vesk::graph::Key& key,
                           ShakeExtras& extras,
                           std::vector<std::pair<Types::ShowDiagnostic, lsp::Diagnostic>> current) {
  Tracing::withTrace("update diagnostics " + file.path, [&](auto tag) {
    const std::string& keyText = key.text();
    tag("key", keyText);
    tag("version", showVersion(version));
    // In testing mode the related information is overwritten with the key's text, which shows in
    // the diagnostic itself which rule reported it.
    if (extras.ideTesting.value)
      for (auto& [_, d] : current)
        d.relatedInformation = std::vector<lsp::DiagnosticRelatedInformation>{
            {lsp::Location{lsp::filePathToUri(file.path), d.range}, keyText}};
    std::vector<lsp::Diagnostic> shown, hidden;
    for (auto& [mark, d] : current)
      (mark == Types::ShowDiagnostic::ShowDiag ? shown : hidden).push_back(std::move(d));
    // The result covers every source of the document, not just this key, because a publication
    // replaces the client's whole list for that URI.
    std::vector<lsp::Diagnostic> newShown = extras.diagnostics.with([&](DiagnosticStore& store) {
      return updateStore(store, file.uri, keyText, version, std::move(shown), "shown ", tag);
    });
    // The merged hidden list is discarded: hidden diagnostics are stored but not published from
    // here.
    extras.hiddenDiagnostics.with([&](DiagnosticStore& store) {
      updateStore(store, file.uri, keyText, version, std::move(hidden), "hidden ", tag);
    });
    // The merged list decides, not this rule's own: a rule that clears its 2 errors while another
    // source still has 1 publishes without delay.
    double delay = newShown.empty() ? emptyDiagnosticsDelay : 0.0;
    // The event holds its own copies and shared pointers, since it may run after this call has
    // returned. The client's spelling is looked up now, at registration.
    extras.debouncer.registerEvent(delay, file.uri,
                                   [recorder, published = extras.publishedDiagnostics,
                                    client = extras.client, file, uri = clientUri(extras, file.uri),
                                    version, keyText, list = std::move(newShown)]() mutable {
                                     publish(recorder, *published, client, file, uri, version,
                                             keyText, std::move(list));
                                   });
  });
}

void forgetFileDiagnostics(const Recorder& recorder, ShakeExtras& extras,
                           const NormalizedFilePath& file) {
  extras.diagnostics.with([&](DiagnosticStore& s) { s.erase(file.uri); });
  extras.hiddenDiagnostics.with([&](DiagnosticStore& s) { s.erase(file.uri); });
  // An empty record can be erased at once. A non-empty one must stay until the event runs, or
  // publish would see no difference and leave the old diagnostics on the client's screen.
  bool shown = extras.publishedDiagnostics->with([&](PublishedDiagnostics& p) {
    auto it = p.find(file.uri);
    bool any = it != p.end() && !it->second.empty();
    if (it != p.end() && !any) p.erase(it);
    return any;
  });
  if (!shown) return;
  extras.debouncer.registerEvent(
      0.0, file.uri,
      [recorder, published = extras.publishedDiagnostics, client = extras.client, file,
       uri = clientUri(extras, file.uri)] {
        publish(recorder, *published, client, file, uri, std::nullopt, "", {});
        // Erased only after publish, which leaves an empty record behind.
        published->with([&](PublishedDiagnostics& p) { p.erase(file.uri); });
      });
}

std::vector<Types::FileDiagnostic> getAllDiagnostics(const DiagnosticStore& store,
                                                     Types::ShowDiagnostic mark) {
  std::vector<Types::FileDiagnostic> out;
  for (const auto& [uri, item] : store) {
    Types::NormalizedFilePath file = Types::fromUri(uri);
    for (const auto& [_, list] : item.diagnosticsBySource)
      for (const auto& d : list)
        out.push_back(Types::FileDiagnostic{file, mark, d});
  }
  return out;
}

std::vector<Types::FileDiagnostic> getDiagnostics(const IdeState& ide) {
  return ide.shakeExtras->diagnostics.with([](const DiagnosticStore& s) {
    return getAllDiagnostics(s, Types::ShowDiagnostic::ShowDiag);
  });
}

std::vector<Types::FileDiagnostic> getHiddenDiagnostics(const IdeState& ide) {
  return ide.shakeExtras->hiddenDiagnostics.with([](const DiagnosticStore& s) {
    return getAllDiagnostics(s, Types::ShowDiagnostic::HideDiag);
  });
}

} // namespace Ruvudizaraz::ODU::Core::Shake
