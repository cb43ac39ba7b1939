// Type lenses: a code lens on every top-level binding and pattern synonym
// written without a type signature, resolved to the signature GHC infers,
// whose command inserts it on a line of its own above the binding. The
// client setting "mode" chooses the bindings: all, the exported ones, or
// those GHC warned about under the module's own switches.
//
// The signatures come from the compile step, which runs GHC with its
// missing-signature warnings forced on and keeps them whole
// (Core/Compile/TypecheckSignatures): no typechecker runs in this process.
// The rule `GetGlobalBindingTypeSigs` turns them into entries; lens
// requests read its last good value and move positions through its
// mapping, giving up on a position that does not move exactly.
//
// Thread-safety: the handlers keep no state; the pure functions share
// nothing but a compiled regular expression.
#pragma once

#include "Ruvudizaraz/ODU/Core/PositionMapping.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "lsp/ProtocolLanguage.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::TypeLenses {

struct GetGlobalBindingTypeSigs {
  static constexpr bool coreRuleKey = true;
  friend bool operator==(const GetGlobalBindingTypeSigs&,
                         const GetGlobalBindingTypeSigs&) = default;
  friend auto operator<=>(const GetGlobalBindingTypeSigs&,
                          const GetGlobalBindingTypeSigs&) = default;
  std::string show(int = 0) const { return "GetGlobalBindingTypeSigs"; }
  std::size_t hashWithSalt(std::size_t salt) const { return Core::hashCombine(salt, 0); }
};

struct GlobalBindingTypeSig {
  // As declared: an operator without its parentheses.
  std::string gbName;
  // The name's range in the file; none when GHC gave no real place.
  std::optional<lsp::Range> gbRange;
  // A pattern synonym's whole declaration, where GHC puts its warning.
  std::optional<lsp::Range> gbDeclRange;
  // The signature line(s) to show and insert, made on first read.
  Core::Lazy<std::string> gbRendered;
  bool gbExported = false;
};

struct GlobalBindingTypeSigsResult {
  std::vector<GlobalBindingTypeSig> sigs; // bindings, then pattern synonyms
};
inline std::string showGlobalBindingTypeSigsResult(const GlobalBindingTypeSigsResult&) {
  return "<GetTypeResult>";
}

// The entries of a typechecked module, from its compile's missing-signature
// warnings, its exports and (for pattern synonyms' names) its parse.
GlobalBindingTypeSigsResult globalBindingTypeSigs(const Core::TcModuleResult& tc);

enum class Mode { Always, Exported, Diagnostics };
nlohmann::json toJSON(Mode m);
std::variant<Mode, std::string> parseMode(const nlohmann::json& j);
std::string showMode(Mode m);
std::optional<Mode> readMode(const std::string& s);
int fromEnum(Mode m);
Mode toEnum(int n); // throws std::out_of_range outside 0..2

// The resolve data of every lens: the empty array.
struct TypeLensesResolve {};
nlohmann::json toJSON(TypeLensesResolve);
std::variant<TypeLensesResolve, std::string> parseTypeLensesResolve(const nlohmann::json& j);

inline constexpr const char* typeLensCommandId = "typesignature.add";
vesk::plugin::Properties typeLensesProperties();

// The entry whose name (or pattern synonym declaration) starts where the
// range does, as (title, edit inserting it above the binding's line); none
// when no entry starts there or its line does not move exactly. `range` is
// in the result's coordinates, the edit in the current document's.
std::optional<std::pair<std::string, lsp::TextEdit>>
suggestGlobalSignaturePrime(bool prefix, const std::optional<GlobalBindingTypeSigsResult>& result,
                            const std::optional<Core::PositionMapping>& mapping,
                            const lsp::Range& range);
// The same for a missing-signature diagnostic in the result's coordinates;
// empty for any other diagnostic.
std::vector<std::pair<std::string, lsp::TextEdit>>
suggestSignature(bool prefix, const std::optional<GlobalBindingTypeSigsResult>& result,
                 const lsp::Diagnostic& diagnostic);
// Whether a diagnostic's message reports a missing signature.
bool isMissingSignatureMessage(const std::string& message);

struct LogShake {
  Core::Shake::Log log;
};
using Log = std::variant<LogShake>;
pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

vesk::plugin::Outcome handleCodeLens(lsp::LspEnv& ctx, const vesk::plugin::PluginId& id,
                                     Core::Shake::IdeState& ide, const nlohmann::json& params);
vesk::plugin::Outcome handleCodeLensResolve(lsp::LspEnv& ctx, const vesk::plugin::PluginId& id,
                                            Core::Shake::IdeState& ide, const nlohmann::json& lens,
                                            const std::string& uri, TypeLensesResolve);
// Sends the edit to the client and answers null at once.
nlohmann::json addSignatureCommand(lsp::LspEnv& ctx, Core::Shake::IdeState& ide,
                                   const lsp::WorkspaceEdit& edit);

PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder, vesk::plugin::PluginId id);

} // namespace Ruvudizaraz::ODU::Plugin::TypeLenses

namespace Ruvudizaraz::ODU::Core {
template <> struct RuleResult<Plugin::TypeLenses::GetGlobalBindingTypeSigs> {
  using type = Plugin::TypeLenses::GlobalBindingTypeSigsResult;
};
} // namespace Ruvudizaraz::ODU::Core
