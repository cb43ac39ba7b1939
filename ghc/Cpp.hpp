// The two source preprocessors GHC runs before parsing: the C preprocessor
// (through `ghc -E -cpp`, so that GHC's own cpp settings and the session's
// flags apply) and the literate-source tool (unlit). Both take the text to
// process (the editor's or the file's) and give back the processed text, or
// the messages of the failure, placed in the real file.
#pragma once

#include "ghc/Diagnostics.hpp"
#include "ghc/DriverOutcome.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Probe.hpp"
#include "ghc/Process.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ghc {

using PreprocessOutcome = Outcome<std::string, std::vector<GhcMessage>>;

struct PreprocessRequest {
  std::filesystem::path realPath;         // the module's file: names it in output and messages
  std::optional<std::string> text;        // none: read realPath itself
  std::filesystem::path workingDirectory; // for the flags' relative paths
  std::optional<std::chrono::milliseconds> timeout;
};

class WorkerPool;

// Runs the C preprocessor over the text with the session's flags. #include
// "..." finds files next to the real file; line markers name the real file.
// With `workers`, the `ghc -E` runs on a warm worker of the session's
// package environment, which saves GHC's start on every run.
PreprocessOutcome runCpp(const GhcProbe& ghc, const DynFlags& flags, const PreprocessRequest& req,
                         std::stop_token stop = {}, JobSlots* slots = nullptr,
                         WorkerPool* workers = nullptr);

// Runs GHC's unlit over a literate module; the output's #line names the real
// file.
PreprocessOutcome runUnlit(const GhcProbe& ghc, const PreprocessRequest& req,
                           std::stop_token stop = {}, JobSlots* slots = nullptr);

// A file is literate Haskell when its extension is exactly .lhs or .lhs-boot.
bool isLiterate(const std::filesystem::path& path);

// Line markers ("# 4 \"file\" 2", "#line 1 \"file\"", "{-# LINE 1 \"file\" #-}") that
// name `from` are made to name `to`; every other line is kept as it is.
std::string renameLineMarkers(std::string_view text, std::string_view from, std::string_view to);

} // namespace ghc
