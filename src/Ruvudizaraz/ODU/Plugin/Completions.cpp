// The completion plugin: its descriptor and the completion request.
#include "Ruvudizaraz/ODU/Plugin/Completions.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/LookupName.hpp"
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Answer.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Resolve.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Rules.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "pretty/Show.hpp"

#include <memory>
#include <set>

namespace Ruvudizaraz::ODU::Plugin::Completions {
namespace {

using Json = nlohmann::json;
using Types::CachedCompletions;
using Types::CompletionsConfig;
namespace PU = Core::PluginUtils;

Json emptyAnswer() {
  return Json::array();
}

std::string targetModuleText(const ODU::Types::Target& t) {
  if (const auto* m = std::get_if<ODU::Types::TargetModule>(&t))
    return m->moduleName.moduleNameFS.str();
  return "";
}

// The record fields of a type constructor, from its interface.
Answer::FieldLabels fieldLabelsFrom(std::shared_ptr<const ODU::GHC::HscEnvEq> session,
                                    std::shared_ptr<ghc::NameCache> names) {
  if (!session || !names) return {};
  auto ifaces = std::make_shared<ghc::IfaceCache>(*names);
  return [session, names, ifaces](const ghc::Name& tc) {
    std::vector<std::string> out;
    auto thing = Core::Compile::lookupName(session->hscEnv(), *ifaces, tc);
    if (!thing || !thing->decl) return out;
    const auto* data = std::get_if<ghc::IfaceData>(&thing->decl->decl);
    if (!data) return out;
    std::vector<const ghc::IfaceConDecl*> cons;
    if (const auto* d = std::get_if<ghc::IfDataTyCon>(&data->ifCons))
      for (const auto& c : d->cons)
        cons.push_back(&c);
    else if (const auto* n = std::get_if<ghc::IfNewTyCon>(&data->ifCons))
      cons.push_back(&n->con);
    for (const auto* c : cons)
      for (const auto& f : c->ifConFields) {
        std::string l = f.flLabel.str();
        if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(std::move(l));
      }
    return out;
  };
}

} // namespace

pretty::Doc prettyLog(const Log& log) {
  return Core::Shake::prettyLog(std::get<LogShake>(log).log);
}

std::string showLog(const Log& log, int precedence) {
  return pretty::showParen(precedence > 10,
                           "LogShake " + Core::Shake::showLog(std::get<LogShake>(log).log, 11));
}

CompletionsConfig readCompletionsConfig(const vesk::plugin::Config& client,
                                        const IdePlugins& plugins,
                                        const vesk::plugin::PluginId& id) {
  CompletionsConfig c;
  c.maxCompletions = client.maxCompletions;
  for (const auto& d : plugins.ipMap()) {
    if (d.pluginId != id) continue;
    const auto plugin = vesk::plugin::pluginConfigOf(client, d);
    auto flag = [&](const char* key) {
      auto v = vesk::plugin::useProperty(key, Types::properties(), plugin.plcConfig);
      return !v || !v->is_boolean() || v->get<bool>();
    };
    c.enableSnippets = flag("snippetsOn");
    c.enableAutoExtend = flag("autoExtendOn");
  }
  return c;
}

Json numberCompletions(
    const std::vector<Text::Fuzzy::Parallel::Scored<lsp::CompletionItem>>& items) {
  Json out = Json::array();
  const std::size_t width = std::to_string(items.size()).size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    lsp::CompletionItem item = items[i].original;
    std::string n = std::to_string(i);
    item.sortText = std::string(width - std::min(width, n.size()), '0') + n;
    Json j;
    lsp::to_json(j, item);
    out.push_back(std::move(j));
  }
  return out;
}

vesk::plugin::Outcome completionRequestHandler(lsp::LspEnv& ctx, const vesk::plugin::PluginId& id,
                                               Core::Shake::IdeState& ide, const Json& params) {
  auto decoded = lsp::decodeJson<lsp::CompletionParams>(params);
  if (auto* msg = std::get_if<std::string>(&decoded))
    return vesk::plugin::PluginError(vesk::plugin::PluginInvalidParams{*msg});
  const auto& p = std::get<lsp::CompletionParams>(decoded);
  const lsp::Uri& uri = p.textDocument.uri;

  lsp::VFS vfs = ctx.vfs();
  const lsp::VirtualFile* vf = vfs.find(lsp::toNormalizedUri(uri));
  if (!vf) return emptyAnswer();
  auto path = ODU::Types::uriToFilePathPrime(uri);
  if (!path) return emptyAnswer();
  const lsp::NormalizedFilePath file = ODU::Types::toNormalizedFilePathPrime(*path);

  // The prefix decides first: a dot after an expression (no qualifier)
  // completes nothing, and needs no rule value.
  Types::PosPrefixInfo prefix = Logic::getCompletionPrefix(p.position, *vf);
  if (prefix.prefixScope.empty() && p.context && p.context->triggerCharacter &&
      *p.context->triggerCharacter == ".")
    return emptyAnswer();

  Core::Shake::ShakeExtras& extras = *ide.shakeExtras;
  auto options = Core::Shake::getIdeOptionsIO(extras);
  if (!options)
    return vesk::plugin::PluginError(vesk::plugin::PluginInternalError{options.error().message});
  // The candidate lists are large: read in place, never copied.
  auto local = Core::Shake::useWithStaleFastShared(extras, Types::LocalCompletions{}, file).first;
  auto nonLocal =
      Core::Shake::useWithStaleFastShared(extras, Types::NonLocalCompletions{}, file).first;
  auto parsed = Core::Shake::useWithStaleFast(extras, Core::GetParsedModule{}, file);
  auto bindings = Core::Shake::useWithStaleFast(extras, Core::GetBindings{}, file);
  auto session = Core::Shake::useWithStaleFast(extras, Core::GhcSession{}, file);
  auto summary =
      Core::Shake::useWithStaleFast(extras, Core::GetModSummaryWithoutTimestamps{}, file);
  std::optional<std::pair<Core::HieAstResult, Core::PositionMapping>> ast;
  // Record fields after a dot need the typechecked tree: only with the
  // extension that makes the dot a field selector.
  if (summary && summary->first.msrModSummary &&
      summary->first.msrModSummary->ms_hspp_opts.extensionOn("OverloadedRecordDot"))
    if (auto a = Core::Shake::useWithStaleFast(extras, Core::GetHieAst{}, file))
      ast = std::move(*a);

  // The candidate set: the file's own, its imports', the exports index's
  // (any qualifier, with the import edit), the project's module names.
  const lsp::Uri doc{uri.getUri};
  // The exports index's part is its names, made into candidates by the
  // answer only when the filter keeps them.
  CachedCompletions modulesPart;
  std::vector<ODU::Types::IdentInfo> exports;
  Answer::ModuleExports moduleExports;
  const bool importList =
      Logic::isImportLine(prefix.fullLine) && Logic::hasImportList(prefix.fullLine);
  // The index holds the workspace's exports and, loaded in the background
  // by the session loader once per session, its packages': walked in place,
  // copying it costs more than the request.
  extras.exportsMap.with([&](const ODU::Types::ExportsMap& wm) {
    if (importList) {
      // Only the named module's exports can be offered on this line.
      std::string named = Answer::importLineModule(prefix.fullLine);
      for (const auto& [mod, idents] : wm.getModuleExportsMap)
        if (mod.moduleNameFS.view() == named) {
          auto& into = moduleExports[mod];
          into.insert(idents.begin(), idents.end());
        }
      return;
    }
    // Under a qualifier only the names it reaches: `L.so` after
    // `import qualified Data.List as L` is never another module's `some`.
    std::optional<std::set<std::string>> reachable;
    if (!prefix.prefixScope.empty())
      reachable = Answer::modulesUnderQualifier(summary ? summary->first.msrImports.get()
                                                        : std::vector<ghc::ImportDecl>{},
                                                prefix.prefixScope);
    exports.reserve(wm.getExportsMap.size());
    for (const auto& [occ, idents] : wm.getExportsMap)
      for (const auto& i : idents)
        if (!reachable || reachable->count(ODU::Types::moduleNameText(i))) exports.push_back(i);
  });
  // The known targets and the settings are read as they stand, not through
  // the build queue: after an edit the queue waits for the restart of the
  // build, which would cost the request hundreds of milliseconds.
  extras.knownTargetsVar.with([&](const Core::Shake::HashedKnownTargets& k) {
    for (const auto& [t, files] : k.targets)
      modulesPart.importableModules.push_back(targetModuleText(t));
  });
  vesk::plugin::Config client;
  if (auto cfg = ctx.config())
    if (const auto* c = std::any_cast<vesk::plugin::Config>(cfg.get())) client = *c;
  const CompletionsConfig config = readCompletionsConfig(client, extras.idePlugins, id);

  Answer::CompletionInputs in;
  in.plugins = &extras.idePlugins;
  in.options = &options.value();
  if (local) in.cached.push_back(local->first.get());
  if (nonLocal) in.cached.push_back(nonLocal->first.get());
  in.cached.push_back(&modulesPart);
  if (parsed) in.parsed = std::move(*parsed);
  in.ast = std::move(ast);
  if (bindings)
    in.bindings = std::move(*bindings);
  else
    in.bindings = {nullptr, Core::zeroMapping()};
  in.exports = std::move(exports);
  in.prefix = std::move(prefix);
  in.capabilities = extras.clientCapabilities();
  in.config = config;
  in.moduleExports = &moduleExports;
  in.doc = doc;
  if (in.ast) in.fieldLabels = fieldLabelsFrom(session ? session->first : nullptr, extras.ideNc);
  return numberCompletions(Answer::getCompletions(in));
}

PluginDescriptor descriptor(vesk::plugin::Recorder<Log> recorder, vesk::plugin::PluginId id) {
  auto d = vesk::plugin::defaultPluginDescriptor<Env>(std::move(id));
  auto rules = vesk::plugin::cmapWithPrio<Core::Shake::Log, Log>(
      [](const Core::Shake::Log& l) { return LogShake{l}; }, recorder);
  d.pluginRules = [rules](vesk::graph::Rules& into) { into += completionRules(rules); };
  d.pluginHandlers =
      vesk::plugin::mkPluginHandler<Env>("textDocument/completion", completionRequestHandler);
  d.pluginResolveHandlers = Resolve::resolveHandlers();
  d.pluginConfigDescriptor.configInitialGenericConfig = vesk::plugin::PluginConfig{};
  d.pluginConfigDescriptor.configHasDiagnostics = false;
  d.pluginConfigDescriptor.configCustomConfig = Types::properties();
  d.pluginPriority = tesselCompletionsPluginPriority;
  return d;
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions
