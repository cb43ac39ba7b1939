// What the rules of the main rule set share: their configuration, the IDE
// globals the rule set creates (compiled linkables, the rebuild counter), the
// rules' log messages with their texts, and three small helpers (the source
// bytes of a file, diagnostics-or-value to a rule result, the linkable kind
// a module's settings call for).
//
// Thread-safety: the configuration and log values are immutable; the two
// globals are safe to use from any thread (a locked cell, an atomic counter).
#pragma once

#include "Control/Concurrent/Strict.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Probe.hpp"
#include "lsp/ProtocolWindow.hpp"
#include "lsp/Uri.hpp"
#include "pretty/Doc.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core {

// What the Template Haskell warning runs with: whether the running program
// is dynamically linked, and the client's show-message notification.
struct TemplateHaskellWarningEnv {
  std::function<bool()> hostIsDynamic;
  std::function<void(lsp::MessageType, const std::string&)> sendShowMessage;
};
using TemplateHaskellWarning = std::function<void(const TemplateHaskellWarningEnv&)>;

// Where the Template Haskell message points users.
inline constexpr std::string_view templateHaskellTroubleshootingLink =
    "https://github.com/Ruvudizaraz/tessel#template-haskell";

// The three pieces joined by single blanks.
std::string templateHaskellWarningMessage();

// Nothing on a dynamically linked program, else one Info show-message.
void displayTHWarning(const TemplateHaskellWarningEnv& env);

// Whether the compiler we drive runs dynamically linked ("GHC Dynamic" of its
// --info): its splices can then load our home code.
bool hostIsDynamic(const ghc::GhcProbe& ghc);

struct RulesConfig {
  bool fullModuleGraph = true;       // handed to the session rules
  bool enableTemplateHaskell = true; // how NeedsCompilation is registered
  TemplateHaskellWarning templateHaskellWarning = displayTHWarning;
};

struct GhcSessionDepsConfig {
  bool fullModuleGraph = true;
};

// A loaded linkable: the module's object file with its hash.
struct Linkable {
  ghc::Module linkableModule;
  std::filesystem::path objectFile;
  std::string hash;
};

// The linkables loaded so far, by module; created empty.
struct CompiledLinkables {
  Control::Concurrent::Strict::Var<ModuleEnv<Linkable>> getCompiledLinkables{ModuleEnv<Linkable>{}};
};

// How many interfaces were rebuilt; created holding 0.
struct RebuildCounter {
  std::shared_ptr<std::atomic<std::int64_t>> getRebuildCountVar =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

// A message of the build service, carried with its rendering and text form.
struct LogShake {
  pretty::Doc message;
  std::string shown;
};
struct LogReindexingHieFile {
  lsp::NormalizedFilePath file;
};
struct LogLoadingHieFile {
  lsp::NormalizedFilePath file;
};
struct LogLoadingHieFileFail {
  std::string file;
  std::string exception; // its display text
};
struct LogLoadingHieFileSuccess {
  std::string file;
};
struct LogTypecheckedFOI {
  lsp::NormalizedFilePath file;
};
using Log = std::variant<LogShake, LogReindexingHieFile, LogLoadingHieFile, LogLoadingHieFileFail,
                         LogLoadingHieFileSuccess, LogTypecheckedFOI>;

pretty::Doc prettyLog(const Log& log);
// The derived text form: constructor and fields.
std::string showLog(const Log& log);

// Diagnostics give no value; a value gives no diagnostics.
template <class V>
std::pair<std::vector<Types::FileDiagnostic>, std::optional<V>>
toIdeResult(std::variant<std::vector<Types::FileDiagnostic>, V> r) {
  if (auto* ds = std::get_if<0>(&r)) return {std::move(*ds), std::nullopt};
  return {{}, std::move(std::get<1>(r))};
}

// Always byte code: the compile step turns byte code into object code.
inline LinkableType computeLinkableTypeForDynFlags(const ghc::DynFlags&) {
  return LinkableType::BCOLinkable;
}

// The file store's answer for a file: its version and the editor's text of
// an open document.
using GetFileContentsFn = std::function<std::pair<FileVersion, std::optional<std::string>>(
    const lsp::NormalizedFilePath&)>;

struct SourceReadError {
  std::string message;
};

// The editor's text when there is one (UTF-8 already), else the bytes on
// disk unchanged.
std::variant<std::string, SourceReadError> getSourceFileSource(const GetFileContentsFn& contents,
                                                               const lsp::NormalizedFilePath& file);

} // namespace Ruvudizaraz::ODU::Core
