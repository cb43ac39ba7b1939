// The values the completion plugin passes around: the candidate `CompItem`
// with its provenance, the per-file candidate set `CachedCompletions` (the
// value of the two completion rule keys), the cursor description, the
// per-request settings, and the records that travel to the client and back
// inside completion items (`ExtendImport`, `CompletionResolveData`,
// `NameDetails`) with their JSON forms, the plugin's two properties and the
// import-extension command id.
//
// Thread-safety: immutable values; every function is pure.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Orphans.hpp"
#include "ghc/DriverOutcome.hpp"
#include "ghc/Name.hpp"
#include "lsp/ProtocolLanguage.hpp"
#include "lsp/Types.hpp"
#include "vesk-plugin-api/Properties.hpp"

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::Completions::Types {

using GHC::JsonError;
using lsp::CompletionItemKind;

// Where a candidate comes from: the module it was imported through, the
// module that defines it, or its definition site in the current module.
struct ImportedFrom {
  std::string text;
  friend bool operator==(const ImportedFrom&, const ImportedFrom&) = default;
};
struct DefinedIn {
  std::string text;
  friend bool operator==(const DefinedIn&, const DefinedIn&) = default;
};
struct Local {
  ghc::SrcSpan span;
  friend bool operator==(const Local&, const Local&) = default;
};
using Provenance = std::variant<ImportedFrom, DefinedIn, Local>;

// ImportedFrom < DefinedIn < Local; texts by code point, spans by the
// compiler's span order.
std::strong_ordering compareProvenance(const Provenance& a, const Provenance& b);
std::string showProvenance(const Provenance& p, int prec = 0);

// The back quotes around the name at the cursor: on both sides, or before it only.
enum class Backtick { Surrounded, LeftSide };
std::string showBacktick(Backtick b);

// The identity of a compiler name, enough to find it again at resolve time.
struct NameDetails {
  ghc::Module nameModule;
  ghc::OccName nameOccName;
  friend bool operator==(const NameDetails& a, const NameDetails& b) {
    return a.nameModule.moduleUnit.unitId == b.nameModule.moduleUnit.unitId &&
           a.nameModule.moduleName == b.nameModule.moduleName && a.nameOccName == b.nameOccName;
  }
};
// The JSON text of the value's JSON form.
std::string showNameDetails(const NameDetails& n);

// The argument of the "extendImport" command: add newThing (under
// thingParent) to the import of importName (qualified as importQual).
struct ExtendImport {
  lsp::Uri doc;
  std::string newThing;
  std::optional<std::string> thingParent;
  std::string importName;
  std::optional<std::string> importQual;
  friend bool operator==(const ExtendImport&, const ExtendImport&) = default;
};
std::string showExtendImport(const ExtendImport& e, int prec = 0);

// What a completion item carries to the resolve request.
struct CompletionResolveData {
  lsp::Uri itemFile;
  bool itemNeedsType = false;
  NameDetails itemName;
};

// One completion candidate before it becomes an LSP item. insertText is
// always snippet syntax: literal name text in it is escaped.
struct CompItem {
  CompletionItemKind compKind = CompletionItemKind::Text;
  std::string insertText;
  Provenance provenance;
  std::string label;
  std::optional<std::string> typeText;
  std::optional<Backtick> isInfix;
  bool isTypeCompl = false;
  std::optional<ExtendImport> additionalTextEdits;
  std::optional<NameDetails> nameDetails;
  bool isLocalCompletion = false;
  friend bool operator==(const CompItem&, const CompItem&) = default;
};
std::string showCompItem(const CompItem& c, int prec = 0);

// Candidates by the qualifier typed before the dot; keys by code point.
struct QualCompls {
  std::map<std::string, std::vector<CompItem>> getQualCompls;
};
// Union; a qualifier in both maps gets a's list followed by b's.
QualCompls combine(QualCompls a, const QualCompls& b);
std::string showQualCompls(const QualCompls& q, int prec = 0);

// A candidate still open in the qualifier it will be used under.
using CompItemBuilder = std::function<CompItem(const std::optional<std::string>&)>;

// The candidates precomputed for one file.
struct CachedCompletions {
  std::vector<std::string> allModNamesAsNS;
  std::vector<CompItem> unqualCompls;
  QualCompls qualCompls;
  std::vector<CompItemBuilder> anyQualCompls;
  std::vector<std::string> importableModules;
};
// Field by field, a's part first; nothing removed, nothing sorted. The
// default value is the empty one.
CachedCompletions combine(CachedCompletions a, const CachedCompletions& b);
// Folds from the right with the empty value as the seed.
CachedCompletions combineAll(const std::vector<CachedCompletions>& cs);
// Always "<cached completions>".
std::string showCachedCompletions(const CachedCompletions&, int prec = 0);
std::string showCachedCompletionsList(const std::vector<CachedCompletions>& cs);

// The text around the cursor.
struct PosPrefixInfo {
  std::string fullLine;
  std::string prefixScope;
  std::string prefixText;
  lsp::Position cursorPos;
  friend bool operator==(const PosPrefixInfo&, const PosPrefixInfo&) = default;
};
std::string showPosPrefixInfo(const PosPrefixInfo& p, int prec = 0);

// The settings of one completion request.
struct CompletionsConfig {
  bool enableSnippets = true;
  bool enableAutoExtend = true;
  int maxCompletions = 40;
};

// The two rule keys, one value each.
using Core::LocalCompletions;
using Core::NonLocalCompletions;

// Text forms shared by the renderings: the kind's constructor name and the
// position record.
std::string showCompletionItemKind(CompletionItemKind k);
std::string showPosition(const lsp::Position& p, int prec = 0);
std::string showSrcSpan(const ghc::SrcSpan& s, int prec = 0);

// ---------------------------------------------------------------------------
// JSON forms

// "v", "c" or "t"; a type variable is written "v".
nlohmann::json nsJSON(ghc::NameSpace ns);
// "v", "c", "t", and "z" for a type variable; anything else fails with "mempty".
ghc::Outcome<ghc::NameSpace, JsonError> parseNs(const nlohmann::json& v);

nlohmann::json toJSON(const NameDetails& n);
nlohmann::json toJSON(const ExtendImport& e);
nlohmann::json toJSON(const CompletionResolveData& d);
template <class T> nlohmann::json toJSONList(const std::vector<T>& xs) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& x : xs)
    a.push_back(toJSON(x));
  return a;
}

// Decoding interns the texts of names and modules; failures carry their
// path and the texts the completion payloads document.
ghc::Outcome<NameDetails, JsonError> parseNameDetails(ghc::Interner& interner,
                                                      const nlohmann::json& v);
ghc::Outcome<ExtendImport, JsonError> parseExtendImport(const nlohmann::json& v);
ghc::Outcome<CompletionResolveData, JsonError> parseCompletionResolveData(ghc::Interner& interner,
                                                                          const nlohmann::json& v);
// A JSON array decoded element by element; the first failure wins, at its index.
ghc::Outcome<std::vector<ExtendImport>, JsonError> parseExtendImports(const nlohmann::json& v);

// "snippetsOn" then "autoExtendOn", both true by default.
vesk::plugin::Properties properties();
inline constexpr const char* extendImportCommandId = "extendImport";

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Types
