// The type lenses plugin, its rule and the signature edits.
#include "Ruvudizaraz/ODU/Plugin/TypeLenses.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/ClientSettings.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/GHC/Orphans.hpp"
#include "Ruvudizaraz/ODU/GHC/SourceRanges.hpp"
#include "pretty/Show.hpp"
#include "vesk-plugin-api/CommandId.hpp"

#include <re2/re2.h>
#include <stdexcept>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Plugin::TypeLenses {
namespace {

using Json = nlohmann::json;
using vesk::plugin::PluginError;
namespace PU = Core::PluginUtils;

// Opens each message with which parseTypeLensesResolve rejects a value, so that both failures name
// the type being decoded.
constexpr const char* kResolveContext =
    "parsing Ruvudizaraz.ODU.Plugin.TypeLenses.TypeLensesResolve(TypeLensesResolve) failed, ";

// One row holds everything textual about a mode: `json` is the spelling in the client's settings,
// `name` the one showMode and readMode use, `description` the help text of the setting.
struct ModeRow {
  Mode mode;
  const char* json;
  const char* name;
  const char* description;
};
// The rows must stay in the order of the enumerators of Mode, because rowOf indexes the table by
// the enum's value. A mode added to the enum needs its row here at the same position, and a wider
// bound in toEnum.
constexpr ModeRow kModes[] = {
    {Mode::Always, "always", "Always", "Always displays type lenses of global bindings"},
    {Mode::Exported, "exported", "Exported",
     "Only display type lenses of exported global bindings"},
    {Mode::Diagnostics, "diagnostics", "Diagnostics",
     "Follows error messages produced by GHC about missing signatures"},
};

// Indexes without a bounds check, so `m` must be one of the declared enumerators; Mode::Exported
// has the value 1 and gives the second row.
const ModeRow& rowOf(Mode m) {
  return kModes[static_cast<int>(m)];
}

// Only the start counts, so two ranges with different ends still match. An absent range matches
// nothing, which lets callers pass optional fields unchecked.
bool startsAt(const std::optional<lsp::Range>& r, const lsp::Position& p) {
  return r && r->start.line == p.line && r->start.character == p.character;
}

// One line: a signature GHC broke over several lines joined by single
// blanks, its continuations' indentation dropped.
std::string oneLine(const std::string& rendered) {
  // For example "f ::\n  Int -> Int" becomes "f :: Int -> Int\n": the second line loses its two
  // blanks and is joined by one. The final newline pushes the binding down to its own line when
  // the text is inserted at column 0.
  std::string out;
  std::size_t at = 0;
  bool first = true;
  while (at < rendered.size()) {
    std::size_t nl = rendered.find('\n', at);
    std::string_view line = std::string_view(rendered).substr(
        at, nl == std::string::npos ? std::string::npos : nl - at);
    // The first line keeps its indentation; only continuation lines are trimmed and joined.
    if (!first) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
      out += ' ';
    }
    out += line;
    first = false;
    // Without a further newline this was the last line. A newline at the very end instead leaves
    // `at` equal to the size, so the loop stops without adding a stray blank.
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out + "\n";
}

using SigsWithMapping = std::pair<GlobalBindingTypeSigsResult, Core::PositionMapping>;

// Both lens handlers read the signatures through here, so the entry a lens was made from and the
// one its resolve looks for come from the same rule. The mapping returned with the value leads
// from the value's positions to the current document's, and must be applied before a range goes to
// the client.
PU::PluginResult<SigsWithMapping>
signaturesOf(Core::Shake::IdeState& ide, const lsp::NormalizedFilePath& file, std::stop_token st) {
  return PU::runActionE<SigsWithMapping>(
      "codeLens.GetGlobalBindingTypeSigs", ide,
      [file](vesk::graph::Action& a) -> PU::PluginResult<SigsWithMapping> {
        return PU::useWithStaleE(a, GetGlobalBindingTypeSigs{}, file);
      },
      st);
}

// A URI that names no file path comes back as the PluginError, which the handlers return
// unchanged.
PU::PluginResult<lsp::NormalizedFilePath> fileOf(const std::string& uri) {
  auto path = PU::uriToFilePathE(lsp::Uri{uri});
  if (auto* e = std::get_if<PluginError>(&path)) return *e;
  return Types::toNormalizedFilePathPrime(std::get<std::string>(path));
}

// The lens leaves without a command. Its range is all that identifies the entry later, since the
// resolve data is an empty array; handleCodeLensResolve finds the signature again by where that
// range starts.
Json lensJson(const lsp::Range& range) {
  lsp::CodeLens lens{range, std::nullopt, toJSON(TypeLensesResolve{})};
  Json j;
  lsp::to_json(j, lens);
  return j;
}

} // namespace

// Walks the compile's missing-signature warnings once and makes one entry from each message that
// parseSignatureWarning understands. Bindings take their range straight from the warning; pattern
// synonyms need a second look at the parsed declarations to find the name. Without a compile
// result the list is empty.
GlobalBindingTypeSigsResult globalBindingTypeSigs(const Core::TcModuleResult& tc) {
  GlobalBindingTypeSigsResult out;
  const auto& compiled = tc.tmrTypechecked.get();
  if (!compiled) return out;
  const Core::ParsedModule& pm = tc.tmrParsed.get();
  // Decides how the signature is written out later; without a module summary the extension counts
  // as off.
  const bool explicitForAll =
      pm.pm_mod_summary && pm.pm_mod_summary->ms_hspp_opts.extensionOn("ExplicitForAll");
  Core::Compile::ExportedNames exports;
  // Without an interface the set stays empty, so no entry counts as exported and the mode Exported
  // shows no lens.
  if (compiled->iface) exports = Core::Compile::exportedNames(*compiled->iface);
  std::optional<GHC::SourceRanges> ranges;
  std::vector<GlobalBindingTypeSig> patSyns;
  for (const auto& d : compiled->missingSignatures) {
    auto w = Core::Compile::parseSignatureWarning(d.diagnostic.message);
    if (!w) continue;
    GlobalBindingTypeSig e;
    e.gbName = w->name;
    // The key pairs the name with whether it is a pattern synonym, so a synonym is not taken for
    // exported because of another export with the same name.
    e.gbExported = exports.count({w->patternSynonym, w->name}) > 0;
    // The lambda owns a copy of the signature, as it may run long after `tc` and the warning `w`
    // are gone. Most lenses are listed without being resolved, and listing never reads this text.
    e.gbRendered = Core::Lazy<std::string>([sig = w->signature, explicitForAll] {
      return Core::Compile::compilableSignature(sig, explicitForAll);
    });
    const bool located = !(d.diagnostic.range == Types::noRange);
    if (!w->patternSynonym) {
      // A binding without a real place still gets an entry, but with no range: handleCodeLens
      // skips it and no suggestion can choose it.
      if (located) e.gbRange = d.diagnostic.range;
      out.sigs.push_back(std::move(e));
      continue;
    }
    // GHC warns at the whole declaration: the name comes from the parse.
    if (located) e.gbDeclRange = d.diagnostic.range;
    if (located && pm.pm_parsed_source && pm.pm_mod_summary) {
      // Built at the first pattern synonym that needs it and reused for the rest, so a module with
      // only ordinary bindings never pays for it.
      if (!ranges) ranges = GHC::SourceRanges::ofSummary(*pm.pm_mod_summary, d.file.path);
      for (const auto& decl : pm.pm_parsed_source->declarations) {
        const auto* ps = std::get_if<ghc::PatternSynonym>(&decl.value);
        if (!ps || ps->name.text != w->name) continue;
        auto at = ranges->range(decl.span);
        if (!at || !(at->start == d.diagnostic.range.start)) continue;
        e.gbRange = ranges->range(ps->name.span);
        break;
      }
    }
    // Kept even when no declaration matched, then without gbRange. Holding the synonyms back until
    // the loop ends puts them after all bindings, the order the result promises.
    patSyns.push_back(std::move(e));
  }
  for (auto& e : patSyns)
    out.sigs.push_back(std::move(e));
  return out;
}

Json toJSON(Mode m) {
  return rowOf(m).json;
}

// Accepts only the lower-case spellings of the settings, so "always" decodes and "Always" does
// not. The reason for a failure is dropped by handleCodeLens, which falls back to Mode::Always.
std::variant<Mode, std::string> parseMode(const Json& j) {
  if (!j.is_string())
    return "parsing Mode failed, expected String, but encountered " + GHC::jsonTypeName(j);
  for (const auto& r : kModes)
    if (j.get<std::string>() == r.json) return r.mode;
  return std::string("mzero");
}

std::string showMode(Mode m) {
  return rowOf(m).name;
}

// The inverse of showMode, for the capitalised names: "Exported" gives a mode, "exported" none.
std::optional<Mode> readMode(const std::string& s) {
  for (const auto& r : kModes)
    if (s == r.name) return r.mode;
  return std::nullopt;
}

int fromEnum(Mode m) {
  return static_cast<int>(m);
}

Mode toEnum(int n) {
  // The check comes before the cast because rowOf would read past its table for a value such as 3.
  if (n < 0 || n > 2) throw std::out_of_range("Mode.toEnum: bad argument " + std::to_string(n));
  return static_cast<Mode>(n);
}

Json toJSON(TypeLensesResolve) {
  return Json::array();
}

// Accepts exactly what toJSON writes, the empty array; `[1]` is refused with a message that gives
// its length, 1.
std::variant<TypeLensesResolve, std::string> parseTypeLensesResolve(const Json& j) {
  if (!j.is_array())
    return std::string(kResolveContext) + "expected Array, but encountered " + GHC::jsonTypeName(j);
  if (!j.empty())
    return std::string(kResolveContext) +
           "expected an empty Array, but encountered an Array of length " +
           std::to_string(j.size());
  return TypeLensesResolve{};
}

// Used twice, by the descriptor to declare the setting and by handleCodeLens to read it, so the
// declared default and the values offered agree with what is read.
vesk::plugin::Properties typeLensesProperties() {
  std::vector<std::string> values, descriptions;
  for (const auto& r : kModes) {
    values.emplace_back(r.json);
    descriptions.emplace_back(r.description);
  }
  return vesk::plugin::defineEnumProperty({}, "mode", "Control how type lenses are shown",
                                          std::move(values), std::move(descriptions),
                                          rowOf(Mode::Always).json);
}

// Entries are tried in list order and the first match wins. Matching uses the result's
// coordinates; only the insertion point is moved through the mapping, so passing a range already
// in current coordinates together with a mapping would look in the wrong place.
std::optional<std::pair<std::string, lsp::TextEdit>>
suggestGlobalSignaturePrime(bool prefix, const std::optional<GlobalBindingTypeSigsResult>& result,
                            const std::optional<Core::PositionMapping>& mapping,
                            const lsp::Range& range) {
  if (!result) return std::nullopt;
  // A pattern synonym's diagnostic starts at its declaration, its lens at
  // its name: either start finds it.
  const GlobalBindingTypeSig* chosen = nullptr;
  // An entry needs gbRange even when its declaration's start is what matches, because the
  // insertion line is read from gbRange below.
  for (const auto& e : result->sigs)
    if (e.gbRange && (startsAt(e.gbRange, range.start) || startsAt(e.gbDeclRange, range.start))) {
      chosen = &e;
      break;
    }
  if (!chosen) return std::nullopt;
  // The signature goes at column 0 of the name's line, whatever column the name has: 4:8 gives
  // 4:0. If two lines were since added above, the mapping moves that to 6:0.
  lsp::Position at{chosen->gbRange->start.line, 0};
  if (mapping) {
    auto moved = Core::toCurrentPosition(*mapping, at);
    if (!moved) return std::nullopt;
    at = *moved;
  }
  const std::string& rendered = chosen->gbRendered.get();
  // The title keeps the signature as rendered, line breaks included; only the inserted text is
  // flattened by oneLine.
  std::string title = prefix ? "add signature: " + rendered : rendered;
  return std::pair{std::move(title), lsp::TextEdit{{at, at}, oneLine(rendered)}};
}

bool isMissingSignatureMessage(const std::string& message) {
  // Compiled once, at the first call. The match is unanchored, so text before or after the phrase
  // does not matter.
  static const RE2 pattern("(Top-level binding|Pattern synonym) with no type signature");
  return RE2::PartialMatch(message, pattern);
}

// Passes no mapping, so the edit stays in the diagnostic's own coordinates. The result holds one
// suggestion or none.
std::vector<std::pair<std::string, lsp::TextEdit>>
suggestSignature(bool prefix, const std::optional<GlobalBindingTypeSigsResult>& result,
                 const lsp::Diagnostic& diagnostic) {
  if (!isMissingSignatureMessage(diagnostic.message)) return {};
  auto s = suggestGlobalSignaturePrime(prefix, result, std::nullopt, diagnostic.range);
  if (!s) return {};
  return {std::move(*s)};
}

pretty::Doc prettyLog(const Log& log) {
  return Core::Shake::prettyLog(std::get<LogShake>(log).log);
}

std::string showLog(const Log& log, int precedence) {
  // At precedence 11, that of a constructor's argument, the text gets parentheses; at the default
  // 0 it does not. The inner log is always such an argument, hence its 11.
  return pretty::showParen(precedence > 10,
                           "LogShake " + Core::Shake::showLog(std::get<LogShake>(log).log, 11));
}

vesk::plugin::Outcome handleCodeLens(lsp::LspEnv& ctx, const vesk::plugin::PluginId& id,
                                     Core::Shake::IdeState& ide, const Json& params) {
  auto decoded = lsp::decodeJson<lsp::CodeLensParams>(params);
  if (auto* msg = std::get_if<std::string>(&decoded))
    return PluginError(vesk::plugin::PluginInvalidParams{*msg});
  const std::string& uri = std::get<lsp::CodeLensParams>(decoded).textDocument.uri.getUri;
  std::stop_token st = ctx.stopToken();
  // The mode is read afresh for each request, so nothing here remembers an earlier setting. An
  // unset or undecodable value counts as Always instead of failing the request.
  auto mode = PU::runActionE<Mode>(
      "codeLens.config", ide,
      [id](vesk::graph::Action& a) -> PU::PluginResult<Mode> {
        auto v = Core::usePropertyAction(a, "mode", id, typeLensesProperties());
        if (!v) return Mode::Always;
        auto m = parseMode(*v);
        return std::holds_alternative<Mode>(m) ? std::get<Mode>(m) : Mode::Always;
      },
      st);
  if (auto* e = std::get_if<PluginError>(&mode)) return *e;
  auto file = fileOf(uri);
  if (auto* e = std::get_if<PluginError>(&file)) return *e;
  const lsp::NormalizedFilePath& path = std::get<lsp::NormalizedFilePath>(file);

  Json lenses = Json::array();
  // This branch lists the stored diagnostics as they stand and does not ask for the signatures
  // rule. Hidden diagnostics count as much as shown ones, and a pattern synonym's lens sits at its
  // declaration here, which is why suggestGlobalSignaturePrime also tries gbDeclRange.
  if (std::get<Mode>(mode) == Mode::Diagnostics) {
    auto shown = Core::Shake::getDiagnostics(ide);
    auto hidden = Core::Shake::getHiddenDiagnostics(ide);
    for (const auto* list : {&shown, &hidden})
      for (const auto& d : *list)
        if (d.file == path && isMissingSignatureMessage(d.diagnostic.message))
          lenses.push_back(lensJson(d.diagnostic.range));
    return lenses;
  }
  auto sigs = signaturesOf(ide, path, st);
  if (auto* e = std::get_if<PluginError>(&sigs)) return *e;
  const auto& [value, mapping] = std::get<SigsWithMapping>(sigs);
  for (const auto& e : value.sigs) {
    if (std::get<Mode>(mode) == Mode::Exported && !e.gbExported) continue;
    if (!e.gbRange) continue;
    // A range that edits have made impossible to place gives no lens, rather than one at a wrong
    // spot.
    if (auto now = Core::toCurrentRange(mapping, *e.gbRange)) lenses.push_back(lensJson(*now));
  }
  return lenses;
}

// Works backwards from the lens: its range is moved to the result's coordinates, the entry
// starting there is looked up, and the edit comes back in the document's current coordinates. If
// any of these steps fails, the answer is a stale resolve.
vesk::plugin::Outcome handleCodeLensResolve(lsp::LspEnv& ctx, const vesk::plugin::PluginId& id,
                                            Core::Shake::IdeState& ide, const Json& lens,
                                            const std::string& uri, TypeLensesResolve) {
  auto decoded = lsp::decodeJson<lsp::CodeLens>(lens);
  if (auto* msg = std::get_if<std::string>(&decoded))
    return PluginError(vesk::plugin::PluginInvalidParams{*msg});
  lsp::CodeLens resolved = std::get<lsp::CodeLens>(std::move(decoded));
  auto file = fileOf(uri);
  if (auto* e = std::get_if<PluginError>(&file)) return *e;
  auto sigs = signaturesOf(ide, std::get<lsp::NormalizedFilePath>(file), ctx.stopToken());
  if (auto* e = std::get_if<PluginError>(&sigs)) return *e;
  auto& [value, mapping] = std::get<SigsWithMapping>(sigs);
  auto then = Core::fromCurrentRange(mapping, resolved.range);
  if (!then) return PluginError(vesk::plugin::PluginStaleResolve{});
  auto suggestion = suggestGlobalSignaturePrime(false, value, mapping, *then);
  if (!suggestion) return PluginError(vesk::plugin::PluginStaleResolve{});
  lsp::WorkspaceEdit edit;
  // The map of changes is optional and must exist before the next line dereferences it.
  edit.changes.emplace();
  (*edit.changes)[uri] = {suggestion->second};
  Json editJson;
  lsp::to_json(editJson, edit);
  // The edit travels to the client as the command's only argument and returns with it when the
  // user runs the lens, where addSignatureCommand sends it on.
  Json command = vesk::plugin::mkLspCommand(std::to_string(::getpid()), id, typeLensCommandId,
                                            suggestion->first, std::vector<Json>{editJson});
  Json out;
  lsp::to_json(out, resolved);
  out["command"] = std::move(command);
  return out;
}

Json addSignatureCommand(lsp::LspEnv& ctx, Core::Shake::IdeState&, const lsp::WorkspaceEdit& edit) {
  Json params;
  lsp::to_json(params, lsp::ApplyWorkspaceEditParams{std::nullopt, edit});
  // The client's reply is ignored, so the command gives null whether or not the edit was applied.
  ctx.sendRequest("workspace/applyEdit", std::move(params),
                  [](std::variant<Json, lsp::ResponseError>) {});
  return nullptr;
}

PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder, vesk::plugin::PluginId id) {
  auto d = vesk::plugin::defaultPluginDescriptor<Env>(std::move(id));
  // The shared rule code logs its own type; each such message is wrapped as LogShake to fit this
  // plugin's recorder.
  auto rules = vesk::plugin::cmapWithPrio<Core::Shake::Log, Log>(
      [](const Core::Shake::Log& l) { return LogShake{l}; }, recorder);
  d.pluginRules = [rules](vesk::graph::Rules& into) {
    into += (Core::Shake::defineEarlyCutoff<GetGlobalBindingTypeSigs>(
        rules, Core::Shake::Rule<GetGlobalBindingTypeSigs>{[](vesk::graph::Action& a,
                                                              const GetGlobalBindingTypeSigs&,
                                                              const lsp::NormalizedFilePath& file) {
          auto tc = Core::Shake::use(a, Core::TypeCheck{}, file);
          auto session = Core::Shake::use(a, Core::GhcSession{}, file);
          Core::Shake::IdeResult<GlobalBindingTypeSigsResult> r;
          // Both dependencies must have a value, although the session's is not read. Otherwise `r`
          // stays without a value and the rule has no result for the file.
          if (tc && session) r.value = globalBindingTypeSigs(*tc);
          return std::pair{std::optional<std::string>(), std::move(r)};
        }}));
  };
  d.pluginCommands.push_back(vesk::plugin::mkPluginCommand<Env, lsp::WorkspaceEdit>(
      typeLensCommandId, "adds a signature",
      [](lsp::LspEnv& ctx, Core::Shake::IdeState& ide, const lsp::WorkspaceEdit& edit) {
        return addSignatureCommand(ctx, ide, edit);
      }));
  d.pluginHandlers = vesk::plugin::mkPluginHandler<Env>("textDocument/codeLens", handleCodeLens);
  d.pluginResolveHandlers = vesk::plugin::mkResolveHandler<Env, TypeLensesResolve>(
      "codeLens/resolve", parseTypeLensesResolve, handleCodeLensResolve);
  d.pluginConfigDescriptor.configInitialGenericConfig = vesk::plugin::PluginConfig{};
  // The plugin reads diagnostics other code produced and declares none of its own.
  d.pluginConfigDescriptor.configHasDiagnostics = false;
  d.pluginConfigDescriptor.configCustomConfig = typeLensesProperties();
  return d;
}

} // namespace Ruvudizaraz::ODU::Plugin::TypeLenses
