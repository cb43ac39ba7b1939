// Snapshots and updates of the open documents.
#include "lsp/VFS.hpp"

namespace lsp {

// Updates never touch a published map: open, change and close each copy the current one under the
// lock, edit the copy and swap the pointer in. A snapshot taken earlier therefore keeps its
// contents, and find and lookup read it without locking. The pointer from find stays valid only
// while something still holds that map, whereas lookup returns a copy that outlives it. Documents
// are keyed by normalised URI, so differently escaped spellings of one file reach the same entry.
const VirtualFile* VFS::find(const NormalizedUri& uri) const {
  auto it = files_->find(uri);
  return it == files_->end() ? nullptr : &it->second;
}

std::optional<VirtualFile> VFS::lookup(const NormalizedUri& uri) const {
  if (const auto* f = find(uri)) return *f;
  return std::nullopt;
}

VFS VirtualFileSystem::snapshot() const {
  std::lock_guard lock(mutex_);
  return VFS(files_);
}

Rope applyContentChange(const Rope& text, const TextDocumentContentChangeEvent& change) {
  if (const auto* partial = std::get_if<TextDocumentContentChangePartial>(&change))
    return text.replace(partial->range, partial->text);
  return Rope(std::get<TextDocumentContentChangeWholeDocument>(change).text);
}

void VirtualFileSystem::open(const DidOpenTextDocumentParams& p) {
  // The rope and the key are built before locking, so other callers wait only for the map copy.
  VirtualFile file{p.textDocument.version, Rope(p.textDocument.text), p.textDocument.languageId};
  NormalizedUri key = toNormalizedUri(p.textDocument.uri);
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<VFS::Map>(*files_);
  (*next)[key] = std::move(file);
  files_ = std::move(next);
}

std::optional<VfsError> VirtualFileSystem::change(const DidChangeTextDocumentParams& p) {
  NormalizedUri key = toNormalizedUri(p.textDocument.uri);
  std::lock_guard lock(mutex_);
  auto it = files_->find(key);
  if (it == files_->end())
    return VfsError{"Change for a document that is not open: " + p.textDocument.uri.getUri};
  // A range that ends before it starts is no edit of any text: the whole
  // change is refused, so the document keeps the client's last good text.
  for (const auto& c : p.contentChanges)
    if (const auto* partial = std::get_if<TextDocumentContentChangePartial>(&c)) {
      const auto& r = partial->range;
      // Pairs compare line first, then character: start (2,5) with end (2,3) is refused, while end
      // (3,0) passes. Equal ends are an insertion point.
      if (std::pair(r.end.line, r.end.character) < std::pair(r.start.line, r.start.character))
        return VfsError{"Change whose range ends before it starts, refused: " +
                        p.textDocument.uri.getUri};
    }
  VirtualFile file = it->second;
  // Each range refers to the text left by the changes before it, so the order matters.
  for (const auto& c : p.contentChanges)
    file.text = applyContentChange(file.text, c);
  file.version = p.textDocument.version;
  auto next = std::make_shared<VFS::Map>(*files_);
  (*next)[key] = std::move(file);
  files_ = std::move(next);
  return std::nullopt;
}

std::optional<VfsError> VirtualFileSystem::close(const DidCloseTextDocumentParams& p) {
  NormalizedUri key = toNormalizedUri(p.textDocument.uri);
  std::lock_guard lock(mutex_);
  if (!files_->count(key))
    return VfsError{"Close for a document that is not open: " + p.textDocument.uri.getUri};
  auto next = std::make_shared<VFS::Map>(*files_);
  next->erase(key);
  files_ = std::move(next);
  return std::nullopt;
}

} // namespace lsp
