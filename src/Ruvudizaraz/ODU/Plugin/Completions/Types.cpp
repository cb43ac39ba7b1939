// Combination, orders, text forms and JSON forms of the completion values.
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"

#include "Ruvudizaraz/ODU/GHC/Orphans.hpp"
#include "pretty/Show.hpp"

#include <fmt/format.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::Types {
namespace {

using pretty::showMaybe;
using pretty::showString;

std::optional<std::string> shownAt11(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return showString(*s);
}

std::string showUri(const lsp::Uri& u, int prec) {
  return pretty::showRecord("Uri", {{"getUri", showString(u.getUri)}}, prec);
}

std::string jsonKind(const nlohmann::json& v) {
  return GHC::jsonTypeName(v);
}

JsonError failure(std::vector<std::string> path, std::string message) {
  return JsonError{std::move(path), std::move(message)};
}

std::string typeMismatchText(const std::string& expectedName, const std::string& expectedKind,
                             const nlohmann::json& v) {
  return "parsing " + expectedName + " failed, expected " + expectedKind + ", but encountered " +
         jsonKind(v);
}

std::string keyNotFound(const std::string& key) {
  return fmt::format("key \"{}\" not found", key);
}

constexpr const char* kExtendImportPrefix =
    "parsing Ruvudizaraz.ODU.Plugin.Completions.Types.ExtendImport(ExtendImport) failed, ";
constexpr const char* kResolveDataPrefix = "parsing "
                                           "Ruvudizaraz.ODU.Plugin.Completions.Types."
                                           "CompletionResolveData(CompletionResolveData) failed, ";

// A required text member of an object.
ghc::Outcome<std::string, JsonError> textMember(const nlohmann::json& o, const std::string& key,
                                                const char* prefix) {
  auto it = o.find(key);
  if (it == o.end()) return failure({}, prefix + keyNotFound(key));
  if (!it->is_string()) return failure({key}, typeMismatchText("Text", "String", *it));
  return it->get<std::string>();
}

// An optional text member: missing or null is absent.
ghc::Outcome<std::optional<std::string>, JsonError> optTextMember(const nlohmann::json& o,
                                                                  const std::string& key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return failure({key}, typeMismatchText("Text", "String", *it));
  return std::optional<std::string>{it->get<std::string>()};
}

constexpr const char* kNameDetailsArity =
    "Pattern match failure in 'do' block at src/Ruvudizaraz/ODU/Plugin/Completions/Types:185:7-36";

} // namespace

std::strong_ordering compareProvenance(const Provenance& a, const Provenance& b) {
  if (a.index() != b.index()) return a.index() <=> b.index();
  if (const auto* l = std::get_if<Local>(&a))
    return GHC::compareSrcSpan(l->span, std::get<Local>(b).span);
  const std::string& x =
      a.index() == 0 ? std::get<ImportedFrom>(a).text : std::get<DefinedIn>(a).text;
  const std::string& y =
      b.index() == 0 ? std::get<ImportedFrom>(b).text : std::get<DefinedIn>(b).text;
  return x.compare(y) <=> 0;
}

std::string showSrcSpan(const ghc::SrcSpan& s, int prec) {
  if (const auto* r = std::get_if<ghc::RealSrcSpan>(&s)) {
    std::string file = showString(r->srcSpanFile.view());
    std::string real;
    if (r->srcSpanStartLine == r->srcSpanEndLine && r->srcSpanStartCol == r->srcSpanEndCol)
      real = fmt::format("SrcSpanPoint {} {} {}", file, r->srcSpanStartLine, r->srcSpanStartCol);
    else if (r->srcSpanStartLine == r->srcSpanEndLine)
      real = fmt::format("SrcSpanOneLine {} {} {} {}", file, r->srcSpanStartLine,
                         r->srcSpanStartCol, r->srcSpanEndCol);
    else
      real = fmt::format("SrcSpanMultiLine {} {} {} {} {}", file, r->srcSpanStartLine,
                         r->srcSpanStartCol, r->srcSpanEndLine, r->srcSpanEndCol);
    return pretty::showParen(prec >= pretty::kAppPrec1, "RealSrcSpan " + real + " Nothing");
  }
  const auto& u = std::get<ghc::UnhelpfulSpan>(s);
  static constexpr const char* reasons[] = {"UnhelpfulNoLocationInfo", "UnhelpfulWiredIn",
                                            "UnhelpfulInteractive", "UnhelpfulGenerated"};
  std::string reason = u.reason == ghc::UnhelpfulSpanReason::UnhelpfulOther
                           ? pretty::showConstructor("UnhelpfulOther", {showString(u.other.view())},
                                                     pretty::kAppPrec1)
                           : reasons[static_cast<int>(u.reason)];
  return pretty::showParen(prec >= pretty::kAppPrec1, "UnhelpfulSpan " + reason);
}

std::string showProvenance(const Provenance& p, int prec) {
  if (const auto* i = std::get_if<ImportedFrom>(&p))
    return pretty::showConstructor("ImportedFrom", {showString(i->text)}, prec);
  if (const auto* d = std::get_if<DefinedIn>(&p))
    return pretty::showConstructor("DefinedIn", {showString(d->text)}, prec);
  return pretty::showConstructor("Local", {showSrcSpan(std::get<Local>(p).span, pretty::kAppPrec1)},
                                 prec);
}

std::string showBacktick(Backtick b) {
  return b == Backtick::Surrounded ? "Surrounded" : "LeftSide";
}

std::string showCompletionItemKind(CompletionItemKind k) {
  static constexpr const char* names[] = {
      "Text",      "Method", "Function", "Constructor",  "Field",  "Variable",   "Class",
      "Interface", "Module", "Property", "Unit",         "Value",  "Enum",       "Keyword",
      "Snippet",   "Color",  "File",     "Reference",    "Folder", "EnumMember", "Constant",
      "Struct",    "Event",  "Operator", "TypeParameter"};
  int i = static_cast<int>(k);
  if (i < 1 || i > 25) return pretty::showConstructor("CompletionItemKind", {std::to_string(i)});
  return std::string("CompletionItemKind_") + names[i - 1];
}

std::string showPosition(const lsp::Position& p, int prec) {
  return pretty::showRecord(
      "Position", {{"_line", std::to_string(p.line)}, {"_character", std::to_string(p.character)}},
      prec);
}

std::string showNameDetails(const NameDetails& n) {
  return toJSON(n).dump();
}

std::string showExtendImport(const ExtendImport& e, int prec) {
  return pretty::showRecord("ExtendImport",
                            {{"doc", showUri(e.doc, 0)},
                             {"newThing", showString(e.newThing)},
                             {"thingParent", showMaybe(shownAt11(e.thingParent))},
                             {"importName", showString(e.importName)},
                             {"importQual", showMaybe(shownAt11(e.importQual))}},
                            prec);
}

std::string showCompItem(const CompItem& c, int prec) {
  std::optional<std::string> infix;
  if (c.isInfix) infix = showBacktick(*c.isInfix);
  std::optional<std::string> edit;
  if (c.additionalTextEdits) edit = showExtendImport(*c.additionalTextEdits, pretty::kAppPrec1);
  std::optional<std::string> details;
  if (c.nameDetails) details = showNameDetails(*c.nameDetails);
  return pretty::showRecord("CI",
                            {{"compKind", showCompletionItemKind(c.compKind)},
                             {"insertText", showString(c.insertText)},
                             {"provenance", showProvenance(c.provenance)},
                             {"label", showString(c.label)},
                             {"typeText", showMaybe(shownAt11(c.typeText))},
                             {"isInfix", showMaybe(infix)},
                             {"isTypeCompl", pretty::showBool(c.isTypeCompl)},
                             {"additionalTextEdits", showMaybe(edit)},
                             {"nameDetails", showMaybe(details)},
                             {"isLocalCompletion", pretty::showBool(c.isLocalCompletion)}},
                            prec);
}

QualCompls combine(QualCompls a, const QualCompls& b) {
  for (const auto& [k, v] : b.getQualCompls) {
    auto& into = a.getQualCompls[k];
    into.insert(into.end(), v.begin(), v.end());
  }
  return a;
}

std::string showQualCompls(const QualCompls& q, int prec) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : q.getQualCompls) {
    std::vector<std::string> items;
    for (const auto& c : v)
      items.push_back(showCompItem(c));
    pairs.push_back(pretty::showTuple({showString(k), pretty::showList(items)}));
  }
  std::string map = pairs.empty() ? "fromList []" : "fromList " + pretty::showList(pairs);
  return pretty::showRecord("QualCompls", {{"getQualCompls", map}}, prec);
}

CachedCompletions combine(CachedCompletions a, const CachedCompletions& b) {
  auto append = [](auto& into, const auto& from) {
    into.insert(into.end(), from.begin(), from.end());
  };
  append(a.allModNamesAsNS, b.allModNamesAsNS);
  append(a.unqualCompls, b.unqualCompls);
  a.qualCompls = combine(std::move(a.qualCompls), b.qualCompls);
  append(a.anyQualCompls, b.anyQualCompls);
  append(a.importableModules, b.importableModules);
  return a;
}

CachedCompletions combineAll(const std::vector<CachedCompletions>& cs) {
  CachedCompletions acc;
  for (auto it = cs.rbegin(); it != cs.rend(); ++it)
    acc = combine(*it, acc);
  return acc;
}

std::string showCachedCompletions(const CachedCompletions&, int) {
  return "<cached completions>";
}

std::string showCachedCompletionsList(const std::vector<CachedCompletions>& cs) {
  std::vector<std::string> items(cs.size(), "<cached completions>");
  return pretty::showList(items);
}

std::string showPosPrefixInfo(const PosPrefixInfo& p, int prec) {
  return pretty::showRecord("PosPrefixInfo",
                            {{"fullLine", showString(p.fullLine)},
                             {"prefixScope", showString(p.prefixScope)},
                             {"prefixText", showString(p.prefixText)},
                             {"cursorPos", showPosition(p.cursorPos)}},
                            prec);
}

nlohmann::json nsJSON(ghc::NameSpace ns) {
  switch (ns) {
  case ghc::NameSpace::DataName:
    return "c";
  case ghc::NameSpace::TcClsName:
    return "t";
  default:
    return "v";
  }
}

ghc::Outcome<ghc::NameSpace, JsonError> parseNs(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "v") return ghc::NameSpace::VarName;
    if (s == "c") return ghc::NameSpace::DataName;
    if (s == "t") return ghc::NameSpace::TcClsName;
    if (s == "z") return ghc::NameSpace::TvName;
  }
  return failure({}, "mempty");
}

nlohmann::json toJSON(const NameDetails& n) {
  // An instantiated unit is written as the unit it instantiates.
  const ghc::Unit& u = n.nameModule.moduleUnit;
  std::string unit = u.kind == ghc::UnitKind::VirtUnit && u.inst
                         ? u.inst->instUnitInstanceOf.unitIdFS.str()
                         : u.unitId.unitIdFS.str();
  return nlohmann::json::array({n.nameModule.moduleName.moduleNameFS.str(), unit,
                                nsJSON(n.nameOccName.occNameSpace), n.nameOccName.occNameFS.str()});
}

nlohmann::json toJSON(const ExtendImport& e) {
  auto opt = [](const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
  };
  return {{"doc", e.doc.getUri},
          {"newThing", e.newThing},
          {"thingParent", opt(e.thingParent)},
          {"importName", e.importName},
          {"importQual", opt(e.importQual)}};
}

nlohmann::json toJSON(const CompletionResolveData& d) {
  return {{"itemFile", d.itemFile.getUri},
          {"itemNeedsType", d.itemNeedsType},
          {"itemName", toJSON(d.itemName)}};
}

ghc::Outcome<NameDetails, JsonError> parseNameDetails(ghc::Interner& interner,
                                                      const nlohmann::json& v) {
  if (!v.is_array()) return failure({}, "mempty");
  if (v.size() != 4) return failure({}, kNameDetailsArity);
  // Failures inside the array are reported at the array itself.
  auto text = [&](std::size_t i) -> ghc::Outcome<std::string, JsonError> {
    if (!v[i].is_string()) return failure({}, typeMismatchText("Text", "String", v[i]));
    return v[i].get<std::string>();
  };
  auto mod = text(0);
  if (!mod) return mod.error();
  auto unit = text(1);
  if (!unit) return unit.error();
  auto ns = parseNs(v[2]);
  if (!ns) return ns.error();
  auto occ = text(3);
  if (!occ) return occ.error();
  NameDetails n;
  n.nameModule.moduleUnit.kind = ghc::UnitKind::RealUnit;
  n.nameModule.moduleUnit.unitId = ghc::UnitId{interner.intern(*unit)};
  n.nameModule.moduleName = ghc::ModuleName{interner.intern(*mod)};
  n.nameOccName = ghc::OccName{*ns, interner.intern(*occ)};
  return n;
}

ghc::Outcome<ExtendImport, JsonError> parseExtendImport(const nlohmann::json& v) {
  if (!v.is_object())
    return failure({}, std::string(kExtendImportPrefix) + "expected Object, but encountered " +
                           jsonKind(v));
  ExtendImport e;
  auto doc = textMember(v, "doc", kExtendImportPrefix);
  if (!doc) return doc.error();
  e.doc = lsp::Uri{*doc};
  auto newThing = textMember(v, "newThing", kExtendImportPrefix);
  if (!newThing) return newThing.error();
  e.newThing = *newThing;
  auto parent = optTextMember(v, "thingParent");
  if (!parent) return parent.error();
  e.thingParent = *parent;
  auto importName = textMember(v, "importName", kExtendImportPrefix);
  if (!importName) return importName.error();
  e.importName = *importName;
  auto qual = optTextMember(v, "importQual");
  if (!qual) return qual.error();
  e.importQual = *qual;
  return e;
}

ghc::Outcome<std::vector<ExtendImport>, JsonError> parseExtendImports(const nlohmann::json& v) {
  if (!v.is_array()) return failure({}, typeMismatchText("[]", "Array", v));
  std::vector<ExtendImport> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto e = parseExtendImport(v[i]);
    if (!e) {
      JsonError err = e.error();
      err.context.insert(err.context.begin(), "[" + std::to_string(i) + "]");
      return err;
    }
    out.push_back(*e);
  }
  return out;
}

ghc::Outcome<CompletionResolveData, JsonError> parseCompletionResolveData(ghc::Interner& interner,
                                                                          const nlohmann::json& v) {
  if (!v.is_object())
    return failure({}, std::string(kResolveDataPrefix) + "expected Object, but encountered " +
                           jsonKind(v));
  CompletionResolveData d;
  auto file = textMember(v, "itemFile", kResolveDataPrefix);
  if (!file) return file.error();
  d.itemFile = lsp::Uri{*file};
  auto needs = v.find("itemNeedsType");
  if (needs == v.end()) return failure({}, kResolveDataPrefix + keyNotFound("itemNeedsType"));
  if (!needs->is_boolean())
    return failure({"itemNeedsType"}, "expected Bool, but encountered " + jsonKind(*needs));
  d.itemNeedsType = needs->get<bool>();
  auto name = v.find("itemName");
  if (name == v.end()) return failure({}, kResolveDataPrefix + keyNotFound("itemName"));
  auto n = parseNameDetails(interner, *name);
  if (!n) {
    JsonError err = n.error();
    err.context.insert(err.context.begin(), "itemName");
    return err;
  }
  d.itemName = *n;
  return d;
}

vesk::plugin::Properties properties() {
  vesk::plugin::Properties p;
  p = vesk::plugin::defineBooleanProperty(std::move(p), "snippetsOn",
                                          "Inserts snippets when using code completions", true);
  p = vesk::plugin::defineBooleanProperty(
      std::move(p), "autoExtendOn",
      "Extends the import list automatically when completing a out-of-scope identifier", true);
  return p;
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Types
