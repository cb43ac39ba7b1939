// The compiler objects the rules pass between them, as our stand-ins for the
// compiler library's: a 128-bit fingerprint, a module name with the span it
// was written at, a module summary (what the header of a source file says and
// where its outputs go) and the module graph of a project. The summary rules
// fill them; import location and the module graph read them.
//
// Thread-safety: plain immutable values and pure functions.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/ModLocation.hpp"
#include "ghc/Name.hpp"
#include "ghc/Parse.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {

// Fingerprints are the compiler's (two 64-bit words); fingerprintString and
// fingerprintToBS come from the compiler utilities.
using ghc::Fingerprint;
inline constexpr Fingerprint fingerprint0{};

// A module name with the span of where it is written.
struct LocatedModuleName {
  ghc::ModuleName unLoc;
  ghc::SrcSpan span;
  friend bool operator==(const LocatedModuleName&, const LocatedModuleName&) = default;
};

// The text form used inside logs: "L <span> <name>".
std::string showLocatedModuleName(const LocatedModuleName& n, int precedence = 0);

// One import of a module header: its package qualifier as written (without
// quotes) and the imported module.
struct ImportOf {
  std::optional<std::string> package;
  LocatedModuleName name;
  friend bool operator==(const ImportOf&, const ImportOf&) = default;
};

// What kind of source a module comes from.
enum class HscSource { HsSrcFile, HsBootFile, HsigFile };

struct ModSummary {
  ghc::Module ms_mod;
  HscSource ms_hsc_src = HscSource::HsSrcFile;
  ghc::ModLocation ms_location;
  std::string ms_hspp_file; // the source file as read
  ghc::DynFlags ms_hspp_opts;
  std::vector<ImportOf> ms_srcimps;      // {-# SOURCE #-} imports, in order
  std::vector<ImportOf> ms_textual_imps; // every other import, in order
  // The preprocessed text. Null in a summary that does not carry it (the
  // summary without time stamps): read it through `msHsppBuf`.
  std::shared_ptr<const std::string> ms_hspp_buf;
  // The fingerprint of the source text after the literate step.
  Fingerprint ms_hs_hash{};
  // The text the preprocessor started from: the editor's, or null when it
  // read the file on disk. The compile step compiles this text.
  std::shared_ptr<const std::string> ms_editor_text;
  // Whether some ordinary import names GHC.Prim.
  bool ms_ghc_prim_import = false;
  // The in-process parse of the text the summary read its header from (line
  // markers blanked), kept so the parse rules take it instead of parsing the
  // same text again. Null where the text is not carried.
  std::shared_ptr<const ghc::ParsedModule> ms_parsed;
};

// The preprocessed text; throws std::logic_error ("use GetModSummary instead
// of GetModSummaryWithoutTimestamps") for a summary that does not carry it.
const std::string& msHsppBuf(const ModSummary& s);

inline const ghc::ModuleName& ms_mod_name(const ModSummary& s) {
  return s.ms_mod.moduleName;
}

enum class IsBootInterface { NotBoot, IsBoot };

// A module node's key: name, boot flag and unit.
struct NodeKey_Module {
  ghc::ModuleName moduleName;
  IsBootInterface isBoot = IsBootInterface::NotBoot;
  ghc::UnitId unitId;
  friend bool operator==(const NodeKey_Module&, const NodeKey_Module&) = default;
};

// The key of the summary's module in a module graph.
NodeKey_Module mkNodeKey(const ModSummary& s);

struct ModuleNode {
  std::vector<NodeKey_Module> dependencies;
  std::shared_ptr<const ModSummary> summary;
};

// The project's modules, most recently added first. Nodes are immutable and
// shared: a module's session holds the graph of every module below it.
struct ModuleGraph {
  std::vector<std::shared_ptr<const ModuleNode>> mg_mss;
};

// The graph with `node` put in front, as the compiler extends its graph.
ModuleGraph extendMG(ModuleGraph graph, ModuleNode node);

} // namespace Ruvudizaraz::ODU::GHC
