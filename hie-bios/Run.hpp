// Shared steps of the cradle kinds that run tools: private scratch
// directories, logged process runs and splitting output into lines.
#pragma once

#include "hie-bios/Process.hpp"
#include "hie-bios/Types.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hiebios {

// A fresh directory (mode 0700) under the system's temporary directory,
// removed with its contents on destruction. Not thread-safe; own one per run.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Removes the scratch directories that servers which are no longer running
// left behind (they were killed); returns how many.
int removeStaleTempDirs();

// The lines of a text, without line terminators (a trailing "\r" is dropped too).
std::vector<std::string> splitLines(const std::string& text);

// White space removed at both ends.
std::string trim(const std::string& s);

// Runs a process, logging the command at Info and its output at Debug.
ProcessResult runLogged(const LogAction& log, const Invocation& inv, std::stop_token stop);

// The error of a run that did not succeed: its stderr lines (stdout when
// stderr is empty), its exit code and the given dependencies.
CradleError processError(const ProcessResult& r, std::vector<std::string> deps,
                         const std::string& what);

// Reads a file written by a helper, at most `limit` bytes (`truncated` tells
// whether there was more); empty when it does not exist.
std::optional<std::string> readFileIfExists(const std::string& path,
                                            std::size_t limit = std::size_t(64) << 20,
                                            bool* truncated = nullptr);

// The texts of a run that printed too much or took too long.
std::string truncatedText(const std::string& what);
std::string timedOutText(const std::string& what);

// The regular files of a directory whose names end in `suffix` (and are longer
// than it), sorted so that lists made from them are stable.
std::vector<std::filesystem::path> filesWithSuffix(const std::filesystem::path& dir,
                                                   const std::string& suffix);

} // namespace hiebios
