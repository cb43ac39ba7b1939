// The C preprocessor's output kept between runs. Each run of it is a `ghc -E`
// process, and a check of an unchanged project would start one for every CPP
// module before anything else can go on; the kept text is reused only when
// everything the run read is unchanged: the text, the flags, the compiler,
// the package databases (their versions give the MIN_VERSION_ macros) and
// every file the output names in its line markers (the headers included).
#pragma once

#include "ghc/DynFlags.hpp"
#include "ghc/Probe.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace Ruvudizaraz::ODU::Core {

struct CppMemo {
  std::filesystem::path file; // where this module's last output is kept
  std::string key;            // what the run read besides the included files
};

// The memo of a module preprocessed with these flags, under the session's
// interface directory; none without one.
std::optional<CppMemo> cppMemoOf(const ghc::GhcProbe& ghc, const ghc::DynFlags& flags,
                                 const std::string& realPath, const std::string& text);

// The kept output, when its key matches and every file it included still
// holds what it held.
std::optional<std::string> recallCpp(const CppMemo& memo);

// Keeps the output (failures to write are only a lost shortcut).
void rememberCpp(const CppMemo& memo, const std::string& output);

} // namespace Ruvudizaraz::ODU::Core
