// Temporary copies of editor text; see EditorCopy.hpp.
#include "ghc/EditorCopy.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace ghc {

namespace {
// The file name as a string literal: Haskell's and C's escapes agree on
// these three.
std::string quotedPath(const std::filesystem::path& realPath) {
  std::string out = "\"";
  for (char c : realPath.string()) {
    // A quote or backslash in the name would otherwise end or alter the literal: a"b is written as
    // a\"b.
    if (c == '"' || c == '\\') out.push_back('\\');
    // A raw line feed would break the line in two and shift the text below it.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out += '"';
  return out;
}
} // namespace

std::string linePragma(const std::filesystem::path& realPath) {
  return "{-# LINE 1 " + quotedPath(realPath) + " #-}\n";
}

std::string lineDirective(const std::filesystem::path& realPath) {
  return "#line 1 " + quotedPath(realPath) + "\n";
}

Outcome<EditorCopy> EditorCopy::create(const std::filesystem::path& realPath, std::string_view text,
                                       const std::filesystem::path& tempRoot, bool cpp) {
  // mkdtemp overwrites the X's in place, so afterwards tmpl holds the name of the new directory.
  std::string tmpl = (tempRoot / "tessel-edit-XXXXXX").string();
  // mkdtemp makes the directory with mode 0700.
  if (!::mkdtemp(tmpl.data()))
    return DriverError{"cannot create a temporary directory: " + std::string(std::strerror(errno)),
                       tempRoot.string()};
  EditorCopy copy;
  // From here on the object owns the directory, so each error return below also removes it through
  // the destructor.
  copy.dir_ = tmpl;
  copy.realPath_ = realPath;
  copy.path_ = copy.dir_ / realPath.filename();
  // O_EXCL makes the call fail if the name already exists, instead of writing into that file.
  int fd = ::open(copy.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return DriverError{"cannot create the editor copy: " + std::string(std::strerror(errno)),
                       copy.path_.string()};
  std::string content = cpp ? lineDirective(realPath) : linePragma(realPath);
  content.append(text);
  std::size_t done = 0;
  // write may accept just part of the data, so the loop goes on from `done`; an interrupted call
  // is repeated.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may change errno.
      int err = errno;
      ::close(fd);
      return DriverError{"cannot write the editor copy: " + std::string(std::strerror(err)),
                         copy.path_.string()};
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return copy;
}

EditorCopy::EditorCopy(EditorCopy&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)),
      realPath_(std::move(other.realPath_)) {
  // A moved-from path need not be empty, and the destructor would then delete the directory the
  // new owner uses.
  other.dir_.clear();
}

EditorCopy& EditorCopy::operator=(EditorCopy&& other) noexcept {
  // On self-assignment remove() would delete the directory still in use.
  if (this != &other) {
    remove();
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    realPath_ = std::move(other.realPath_);
    other.dir_.clear();
  }
  return *this;
}

EditorCopy::~EditorCopy() {
  remove();
}

void EditorCopy::remove() {
  if (dir_.empty()) return;
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

void EditorCopy::fixSpans(std::vector<GhcMessage>& messages) const {
  for (auto& m : messages) {
    if (!m.span) continue;
    std::filesystem::path named(m.span->file);
    // Spans that already name another file, the real one included, are left alone.
    if (named != path_) continue;
    m.span->file = realPath_.string();
    m.span->startLine = std::max(1, m.span->startLine - 1);
    m.span->endLine = std::max(1, m.span->endLine - 1);
  }
}

} // namespace ghc
