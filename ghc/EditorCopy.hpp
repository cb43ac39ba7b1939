// The editor's unsaved text as a file GHC can compile: a copy in a fresh
// private directory (mode 0700) that begins with #line 1 "<real path>", so
// that the compiler's spans name the real file. Removed when the copy is
// destroyed.
#pragma once

#include "ghc/Diagnostics.hpp"
#include "ghc/DriverOutcome.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ghc {

// The pragma that makes GHC report places of the following lines as lines of
// `realPath` from 1 on.
std::string linePragma(const std::filesystem::path& realPath);

// The same as a line directive, which GHC's lexer reads as the pragma and
// the C preprocessor keeps: its markers after an #include then name the real
// file (a pragma would give way to the copy's name and lines one further on).
std::string lineDirective(const std::filesystem::path& realPath);

// Owns its directory. Move-only; not synchronised (one owner at a time).
class EditorCopy {
public:
  // The copy keeps the real file's name (GHC reads the extension) inside a
  // new directory under `tempRoot`. A text the C preprocessor reads opens
  // with the directive, any other with the pragma (after the directive GHC's
  // columns behind a character beyond U+FFFF came one too far).
  static Outcome<EditorCopy>
  create(const std::filesystem::path& realPath, std::string_view text,
         const std::filesystem::path& tempRoot = std::filesystem::temp_directory_path(),
         bool cpp = false);

  EditorCopy(EditorCopy&& other) noexcept;
  EditorCopy& operator=(EditorCopy&& other) noexcept;
  EditorCopy(const EditorCopy&) = delete;
  EditorCopy& operator=(const EditorCopy&) = delete;
  ~EditorCopy();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& directory() const { return dir_; }
  const std::filesystem::path& realPath() const { return realPath_; }

  // A tool that does not read the line directive (a custom preprocessor's
  // own messages) reports the copy's own name and lines one further on: such
  // spans are moved back to the real file.
  void fixSpans(std::vector<GhcMessage>& messages) const;

private:
  EditorCopy() = default;
  void remove();
  std::filesystem::path dir_, path_, realPath_;
};

} // namespace ghc
