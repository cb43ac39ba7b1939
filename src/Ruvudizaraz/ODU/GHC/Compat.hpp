// The compiler generation this system drives and the helpers over what the
// compiler layer reads: settings edits (warnings as errors, typed-hole
// reporting, extended-interface writing, quote include paths), extended
// interface nodes merged across origins, interface and syntax readers.
//
// Thread-safety: pure functions over values.
#pragma once

#include "ghc/DriverOutcome.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Probe.hpp"
#include "ghc/Syntax.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {

enum class GhcVersion { GHC810, GHC90, GHC92, GHC94, GHC96 };
std::string_view show(GhcVersion v);
// The generation of a version text ("9.0.2" is GHC90); none for others.
std::optional<GhcVersion> ghcVersionOf(std::string_view numericVersion);
// The installed compiler's generation and full version ("9.0.2").
std::optional<GhcVersion> ghcVersion(const ghc::GhcProbe& ghc);
std::string ghcVersionStr(const ghc::GhcProbe& ghc);

// No warning is an error any more; the enabled warnings stay enabled.
ghc::DynFlags disableWarningsAsErrors(ghc::DynFlags flags);
// Unbounded valid fits, at most 10 refinement fits of level 1, sorted by
// subsumption, without the reporting extras that clutter a hover.
ghc::DynFlags setUpTypedHoles(ghc::DynFlags flags);
ghc::DynFlags dontWriteHieFiles(ghc::DynFlags flags);
ghc::DynFlags setHieDir(std::string dir, ghc::DynFlags flags);
// Prepends `path` to the quote include list.
ghc::DynFlags addIncludePathsQuote(std::string path, ghc::DynFlags flags);

// --- extended interfaces ---------------------------------------------------------------------

// An interned string ordered by its bytes; shown as FastStringCompat "abc".
struct FastStringCompat {
  ghc::FastString fs;
  friend bool operator==(const FastStringCompat&, const FastStringCompat&) = default;
  friend auto operator<=>(const FastStringCompat& a, const FastStringCompat& b) {
    return a.fs <=> b.fs;
  }
};
std::string show(const FastStringCompat& f, int prec = 0);

// Every exported name with its own span, in export order.
std::vector<std::pair<ghc::SrcSpan, ghc::Name>> hieExportNames(const ghc::HieFile& hie);
ghc::HieAST mkAstNode(ghc::NodeInfo info, ghc::RealSrcSpan span, std::vector<ghc::HieAST> kids);
std::optional<ghc::NodeInfo> sourceNodeInfo(const ghc::HieAST& node);
std::optional<ghc::NodeInfo> generatedNodeInfo(const ghc::HieAST& node);
// The information of every origin merged, source first: annotations and
// types united, identifiers' details combined.
ghc::NodeInfo nodeInfoPrime(const ghc::HieAST& node);
std::vector<std::pair<ghc::Identifier, ghc::IdentifierDetails>> getNodeIds(const ghc::HieAST& n);
std::set<std::pair<FastStringCompat, FastStringCompat>> nodeAnnotations(const ghc::NodeInfo& i);
bool isAnnotationInNodeInfo(const std::pair<FastStringCompat, FastStringCompat>& a,
                            const ghc::NodeInfo& i);
// The smallest span covering both, in the first one's file.
ghc::RealSrcSpan combineRealSrcSpans(const ghc::RealSrcSpan& a, const ghc::RealSrcSpan& b);
// The first one's type when it has one, the contexts of both.
ghc::IdentifierDetails combineIdentifierDetails(const ghc::IdentifierDetails& a,
                                                const ghc::IdentifierDetails& b);

// --- interfaces and syntax -------------------------------------------------------------------

// The module names of the direct dependencies, in the interface's order.
std::vector<ghc::ModuleName> getDependentMods(const ghc::ModIface& iface);
ghc::Fingerprint getModuleHash(const ghc::ModIface& iface);
bool isQualifiedImport(const ghc::ImportDecl& d);
const std::vector<ghc::ConDecl>& extract_cons(const ghc::DataDecl& d);

// --- preprocessing phases ---------------------------------------------------------------------

// The literate source at `input` as plain source at `output`, headed by a
// LINE pragma naming the input so that spans name the literate file.
ghc::Outcome<bool> runUnlit(const std::filesystem::path& input,
                            const std::filesystem::path& output);
// The custom preprocessor of the settings (-pgmF, with its -optF options)
// run on `input` into `output`, told `sourceName`. A preprocessor that fails
// or cannot start is an error naming it.
ghc::Outcome<bool> runPp(const ghc::DynFlags& flags, const std::string& sourceName,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::stop_token stop = {});

} // namespace Ruvudizaraz::ODU::GHC
