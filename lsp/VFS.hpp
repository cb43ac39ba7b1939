// The virtual file system: the open documents as the client last described
// them (text as a rope, version, language). `VFS` is an immutable snapshot;
// `VirtualFileSystem` is the mutable holder that the server updates from the
// document notifications.
#pragma once

#include "lsp/ProtocolDocument.hpp"
#include "lsp/Rope.hpp"
#include "lsp/Uri.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lsp {

struct VirtualFile {
  std::int32_t version = 0;
  Rope text;
  std::string languageId;
};

// The open documents at one moment. Taking or copying a snapshot costs O(1):
// it shares the map, which is never changed once published.
// Thread-safety: immutable; share freely.
class VFS {
public:
  using Map = std::map<NormalizedUri, VirtualFile>;

  VFS() : files_(std::make_shared<const Map>()) {}
  explicit VFS(std::shared_ptr<const Map> files) : files_(std::move(files)) {}

  const VirtualFile* find(const NormalizedUri& uri) const;
  std::optional<VirtualFile> lookup(const NormalizedUri& uri) const;
  const Map& files() const { return *files_; }
  std::size_t size() const { return files_->size(); }

private:
  std::shared_ptr<const Map> files_;
};

// Why a change could not be applied; the document is left as it was.
struct VfsError {
  std::string message;
};

// Thread-safe: every operation takes the one internal lock; snapshots are
// consistent (one moment) and O(1).
class VirtualFileSystem {
public:
  VFS snapshot() const;

  // Opening a document that is already open replaces it.
  void open(const DidOpenTextDocumentParams& p);
  // Applies the changes in order, then takes the new version. A document that
  // is not open is an error and nothing changes.
  std::optional<VfsError> change(const DidChangeTextDocumentParams& p);
  // Closing a document that is not open is an error and nothing changes.
  std::optional<VfsError> close(const DidCloseTextDocumentParams& p);

private:
  mutable std::mutex mutex_;
  std::shared_ptr<const VFS::Map> files_ = std::make_shared<const VFS::Map>();
};

// One content change applied to a text (also used on its own by tests and
// by anyone replaying changes).
Rope applyContentChange(const Rope& text, const TextDocumentContentChangeEvent& change);

} // namespace lsp
