// Diagnostics of imports whose module left no interface.
#include "Ruvudizaraz/ODU/Core/Rules/ImportFailures.hpp"

#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/HieCompact.hpp"
#include "ghc/IfaceBinary.hpp"

#include <filesystem>
#include <set>

namespace Ruvudizaraz::ODU::Core {
namespace {

namespace fs = std::filesystem;
using Shake::use;

// A path as the user reads it: relative to the project root (the working
// directory) when it lies under it.
std::string shownPath(const std::string& p) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return p;
  fs::path rel = fs::path(p).lexically_relative(cwd);
  if (rel.empty() || *rel.begin() == "..") return p;
  return rel.string();
}

// Why a compile's interface is absent although GHC wrote one: our reader
// could not read it.
std::optional<std::string> unreadInterface(const CompileResult& compiled) {
  if (compiled.iface || !compiled.hiFile) return std::nullopt;
  ghc::NameCache names;
  auto read = ghc::readModIface(compiled.hiFile->string(), names);
  return "'s interface could not be read: " + compiled.hiFile->string() + ": " +
         (read ? std::string("unexpected content") : read.error().text());
}

// Why an interface taken from disk was refused: its extended interface,
// which the index needs beside it, could not be read.
std::string unreadExtendedInterface(const fs::path& hie) {
  auto names = std::make_shared<ghc::NameCache>();
  auto read = ghc::CompactHie::read(hie.string(), names);
  std::string why;
  if (!read)
    why = read.error().text();
  else if (auto decoded = read.value()->decode(); !decoded)
    why = decoded.error().text();
  else
    why = "it was read only now";
  return "'s extended interface could not be read: " + hie.string() + ": " + why;
}

} // namespace

std::optional<std::string> missingInterfaceReason(vesk::graph::Action& a,
                                                  const Types::NormalizedFilePath& file) {
  if (use(a, GetModIface{}, file)) return std::nullopt;
  const std::string where = shownPath(file.path);
  const std::string failed = " failed to compile: see " + where;
  const std::string notCompiled = " was not compiled, as one of its imports failed: see " + where;
  if (!use(a, GetModSummary{}, file)) return failed;
  auto foi = use(a, IsFileOfInterest{}, file);
  if (foi && std::holds_alternative<IsFOI>(*foi)) {
    // The interface of an open module is its typecheck's.
    if (!use(a, GetParsedModule{}, file)) return failed;
    if (!use(a, GhcSessionDeps, file)) return notCompiled;
    auto tc = use(a, TypeCheck{}, file);
    if (!tc) return failed;
    if (auto compiled = tc->tmrTypechecked.get())
      if (auto why = unreadInterface(*compiled)) return why;
    return failed;
  }
  // Any other module's comes from disk, compiled again when stale.
  if (!use(a, GhcSessionDeps, file)) return notCompiled;
  auto disk = use(a, GetModIfaceFromDisk{}, file);
  if (!disk || !disk->hirModSummary) return failed;
  return unreadExtendedInterface(disk->hirModSummary->ms_location.hieFile);
}

std::vector<Types::FileDiagnostic> importFailureDiagnostics(vesk::graph::Action& a,
                                                            const Types::NormalizedFilePath& file) {
  auto imports = use(a, GetLocatedImports{}, file);
  auto summary = use(a, GetModSummaryWithoutTimestamps{}, file);
  if (!imports || !summary) return {};
  // A member of an import cycle is reported by the cycle rule, at the import
  // that leads into the cycle.
  if (!use(a, ReportImportCycles{}, file)) return {};
  GHC::DiskTexts texts;
  const auto& ms = *summary->msrModSummary;
  if (ms.ms_editor_text) texts.setText(file.path, *ms.ms_editor_text);
  std::vector<Types::FileDiagnostic> out;
  std::set<std::string> seen;
  bool unlocated = false;
  for (const auto& [name, location] : *imports) {
    unlocated = unlocated || !location;
    if (!location || !seen.insert(location->artifactFilePath.path).second) continue;
    auto why = missingInterfaceReason(a, location->artifactFilePath);
    if (!why) continue;
    out.push_back(GHC::diagFromText(texts.asTextOf(), sourceImport, lsp::DiagnosticSeverity::Error,
                                    name.span, name.unLoc.moduleNameFS.str() + *why));
  }
  // Every import has its interface and yet there is no session: still no
  // file that was not checked may look clean.
  if (out.empty() && !unlocated)
    out.push_back(Types::ideErrorWithSource(
        std::string(sourceImport), lsp::DiagnosticSeverity::Error, file,
        "The module was not checked: the session of its imports could not be made"));
  return out;
}

} // namespace Ruvudizaraz::ODU::Core
