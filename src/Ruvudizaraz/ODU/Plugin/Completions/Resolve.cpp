// Completion resolve; see Resolve.hpp.
#include "Ruvudizaraz/ODU/Plugin/Completions/Resolve.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/LookupName.hpp"
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Spans/Common.hpp"
#include "lsp/ProtocolDocument.hpp"
#include "vesk-plugin-api/FilePath.hpp"

#include <cctype>
#include <cstring>

namespace Ruvudizaraz::ODU::Plugin::Completions::Resolve {
namespace {

using vesk::plugin::PluginError;

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
  return n;
}

bool isSymbolChar(char c) {
  return std::strchr("!#$%&*+./<=>?@\\^|-~:", c) != nullptr && c != '\0';
}
bool isIdentChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '\'';
}

// "()", "[]", "(,)", "(# #)", "(#,#)" and the like.
bool isBuiltInSyntax(std::string_view t) {
  if (t == "[]" || t == "()" || t == "(##)" || t == "(# #)" || t == "->") return true;
  std::string_view inner;
  if (t.size() >= 4 && t.substr(0, 2) == "(#" && t.substr(t.size() - 2) == "#)")
    inner = t.substr(2, t.size() - 4);
  else if (t.size() >= 3 && t.front() == '(' && t.back() == ')')
    inner = t.substr(1, t.size() - 2);
  else
    return false;
  return !inner.empty() && inner.find_first_not_of(',') == std::string_view::npos;
}

// What the data's name is looked up as: the cache's name, read from the
// module's interface when the cache did not know it yet. Reading a real
// interface adds only the names it declares.
std::optional<ghc::Name> findName(const GHC::Compat::HscEnv& env, ghc::NameCache& names,
                                  ghc::IfaceCache& ifaces, const Types::NameDetails& d) {
  if (auto n = names.lookupOrig(d.nameModule, d.nameOccName)) return n;
  auto path = Core::Compile::moduleInterfacePath(env, d.nameModule);
  if (!path) return std::nullopt;
  auto iface = ifaces.get(*path);
  if (!iface || !iface.value()) return std::nullopt;
  return names.lookupOrig(d.nameModule, d.nameOccName);
}

ghc::IfaceTypePtr dropOuterForAlls(ghc::IfaceTypePtr t) {
  while (t)
    if (const auto* f = std::get_if<ghc::IfaceForAllTy>(&t->node))
      t = f->body;
    else
      break;
  return t;
}

std::optional<ghc::IfaceTypePtr> typeOf(const GHC::Compat::HscEnv& env, ghc::NameCache& names,
                                        ghc::IfaceCache& ifaces, const Core::DocAndKindMap& dk,
                                        const ghc::Name& name) {
  if (auto it = dk.getKindMap.find(name); it != dk.getKindMap.end() && it->second)
    return Spans::safeTyThingType(*it->second, names);
  if (auto thing = Core::Compile::lookupName(env, ifaces, name))
    return Spans::safeTyThingType(*thing, names);
  return std::nullopt;
}

std::string joinSections(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += lsp::sectionSeparator;
    out += parts[i];
  }
  return out;
}

// The documentation text of the resolved item: a previous markdown value
// first, then the new sections.
std::string documentationText(const nlohmann::json& item, std::vector<std::string> lines) {
  auto it = item.find("documentation");
  if (it != item.end() && it->is_object() && it->value("kind", "") == "markdown" &&
      it->contains("value") && (*it)["value"].is_string())
    lines.insert(lines.begin(), (*it)["value"].get<std::string>());
  return joinSections(lines);
}

} // namespace

bool isOccurrenceText(std::string_view t) {
  if (t.empty()) return false;
  if (isBuiltInSyntax(t)) return true;
  bool ident = false, symbol = false;
  std::size_t hashes = 0; // MagicHash: an identifier may end in '#'s
  for (std::size_t i = 0; i < t.size();) {
    std::size_t n = utf8Length(t, i);
    if (n == 0) return false;
    if (n > 1) {
      // Beyond ASCII the lexer's classes need the Unicode tables; letters
      // and symbols alike are allowed, never mixed with the other ASCII kind.
      if (hashes > 0) return false;
      i += n;
      continue;
    }
    char c = t[i];
    if (hashes > 0 && c != '#') return false;
    if (isIdentChar(c)) {
      if (i == 0 && std::isdigit(static_cast<unsigned char>(c))) return false;
      if (symbol) return false;
      ident = true;
    } else if (c == '#' && ident) {
      ++hashes;
    } else if (isSymbolChar(c)) {
      if (ident) return false;
      symbol = true;
    } else {
      return false; // blanks, control characters, brackets, quotes
    }
    ++i;
  }
  return true;
}

std::optional<std::string> invalidNameDetails(const GHC::Compat::HscEnv& session,
                                              const Types::NameDetails& name) {
  const std::string& module = name.nameModule.moduleName.moduleNameFS.str();
  if (!Core::Compile::isModuleName(module)) return "not a module name: " + module;
  const ghc::Unit& unit = name.nameModule.moduleUnit;
  const std::string& id = unit.unitId.unitIdFS.str();
  bool known =
      unit.kind == ghc::UnitKind::RealUnit &&
      (id == GHC::Compat::homeUnitId_(session.hsc_dflags) ||
       (session.hsc_unit_env && (session.hsc_unit_env->ue_home_unit_graph.count(id) ||
                                 (session.hsc_unit_env->ue_units &&
                                  session.hsc_unit_env->ue_units->lookupUnitAsNamed(id)))));
  if (!known) return "not a unit of this session: " + id;
  if (!isOccurrenceText(name.nameOccName.occNameFS.view()))
    return "not a name: " + name.nameOccName.occNameFS.str();
  return std::nullopt;
}

vesk::plugin::Outcome completionResolveHandler(Core::Shake::IdeState& ide,
                                               const vesk::plugin::PluginId&,
                                               const nlohmann::json& item, const lsp::Uri& uri,
                                               const Types::CompletionResolveData& data,
                                               Spans::DocInterfaces& interfaces) {
  auto path = vesk::plugin::getNormalizedFilePathE(uri);
  if (auto* e = std::get_if<PluginError>(&path)) return *e;
  const auto& file = std::get<lsp::NormalizedFilePath>(path);
  Core::Shake::ShakeExtras& extras = *ide.shakeExtras;
  auto session = Core::PluginUtils::useWithStaleFastMT(extras, Core::GhcSessionDeps, file);
  if (!session || !session->first) return PluginError(vesk::plugin::PluginStaleResolve{});
  if (!item.is_object())
    return PluginError(vesk::plugin::PluginInvalidParams{"a completion item is an object"});
  GHC::Compat::HscEnv env = ODU::GHC::hscEnvWithImportPaths(*session->first);
  if (auto why = invalidNameDetails(env, data.itemName))
    return PluginError(vesk::plugin::PluginInvalidParams{*why});
  if (!extras.ideNc)
    return PluginError(vesk::plugin::PluginInternalError{"no name cache for completion resolve"});
  ghc::NameCache& names = *extras.ideNc;
  std::shared_ptr<ghc::IfaceCache> ifaces = interfaces.forNames(extras.ideNc);

  nlohmann::json out = item;
  std::vector<std::string> lines;
  if (auto name = findName(env, names, *ifaces, data.itemName)) {
    auto dk = Core::PluginUtils::useWithStaleFastMT(extras, Core::GetDocMap{}, file);
    const Core::DocAndKindMap none;
    const Core::DocAndKindMap& maps = dk ? dk->first : none;
    if (auto it = maps.getDocMap.find(*name); it != maps.getDocMap.end() && it->second)
      lines = Spans::spanDocToMarkdown(*it->second);
    else
      lines = Spans::spanDocToMarkdown(
          Spans::getDocumentationTryGhc(Spans::sessionDocSession(env, ifaces), *name));
    if (data.itemNeedsType)
      if (auto t = typeOf(env, names, *ifaces, maps, *name); t && *t) {
        std::string detail = ":: " + GHC::printOutputable(dropOuterForAlls(*t)) + "\n";
        if (auto d = item.find("detail"); d != item.end() && d->is_string())
          detail += d->get<std::string>();
        out["detail"] = detail;
      }
  }
  out["documentation"] = {{"kind", "markdown"}, {"value", documentationText(item, lines)}};
  return out;
}

std::map<std::string, vesk::plugin::PluginResolveHandler<ODU::Plugin::Env>> resolveHandlers() {
  // Decoded texts are interned apart from the IDE's strings and live as
  // long as the request.
  struct Decoded {
    std::shared_ptr<ghc::Interner> texts;
    Types::CompletionResolveData data;
  };
  auto interfaces = std::make_shared<Spans::DocInterfaces>();
  auto decode = [](const nlohmann::json& v) -> std::variant<std::string, Decoded> {
    auto texts = std::make_shared<ghc::Interner>();
    auto d = Types::parseCompletionResolveData(*texts, v);
    if (!d) return d.error().show();
    return Decoded{std::move(texts), std::move(d).value()};
  };
  return vesk::plugin::mkResolveHandler<ODU::Plugin::Env, Decoded>(
      resolveMethod, decode,
      [interfaces](lsp::LspEnv&, const vesk::plugin::PluginId& id, Core::Shake::IdeState& ide,
                   const nlohmann::json& item, const std::string& uri, const Decoded& d) {
        return completionResolveHandler(ide, id, item, lsp::Uri{uri}, d.data, *interfaces);
      });
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Resolve
