// Completion candidates of the imports.
#include "Ruvudizaraz/ODU/Plugin/Completions/CacheData.hpp"

#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"

#include <map>
#include <memory>

namespace Ruvudizaraz::ODU::Plugin::Completions {
namespace {

using Core::Compile::GlobalRdrElt;
using Core::Compile::ImportSpec;
using Types::CompItem;

// The text a name is offered as: a field's label, else its occurrence.
std::string printable(const GlobalRdrElt& e) {
  return e.fieldLabel ? *e.fieldLabel : e.name.nameOccName.occNameFS.str();
}

std::vector<CompItem> itemsForName(const lsp::Uri& doc, const GlobalRdrElt& e,
                                   const std::string& module, const ghc::ImportDecl* d) {
  const ghc::OccName& occ = e.name.nameOccName;
  const std::string r = printable(e);
  std::optional<std::string> parent;
  if (e.parent) parent = GHC::printRdrName(e.parent->nameOccName);
  std::vector<CompItem> out;
  CompItem c;
  c.compKind = Logic::kindOfName(occ);
  c.label = Logic::stripGeneratedPrefix(r);
  c.insertText = Logic::escapeSnippetText(c.label);
  c.provenance = Types::ImportedFrom{module};
  c.isTypeCompl = occ.occNameSpace == ghc::NameSpace::TcClsName;
  if (d)
    c.additionalTextEdits =
        Types::ExtendImport{doc, r, parent, d->moduleName.text, Logic::qualifiedImportName(*d)};
  if (e.name.nameModule) c.nameDetails = Types::NameDetails{*e.name.nameModule, occ};
  // Another module's name: it must not hide a same-named import from a
  // third module, as only the module's own names do.
  c.isLocalCompletion = false;
  out.push_back(std::move(c));
  // A constructor's own fields, in its declaration's order.
  if (e.parent && occ.occNameSpace == ghc::NameSpace::DataName && !e.conFields.empty())
    out.push_back(
        Logic::recordSnippetItem(doc, parent, r, e.conFields, Types::ImportedFrom{module}, d));
  return out;
}

void append(std::vector<CompItem>& into, const std::vector<CompItem>& items) {
  into.insert(into.end(), items.begin(), items.end());
}

} // namespace

Types::CachedCompletions
cacheDataProducer(const lsp::Uri& doc, const std::vector<std::string>& visibleModuleNames,
                  const ghc::Module& current, const Core::Compile::GlobalRdrEnv& unrestricted,
                  const Core::Compile::GlobalRdrEnv& asWritten,
                  const std::vector<ghc::ImportDecl>& imports, std::stop_token stop) {
  Types::CachedCompletions out;
  for (const auto& d : imports)
    out.allModNamesAsNS.push_back(Logic::importQualifier(d));
  out.importableModules = visibleModuleNames;

  std::map<std::pair<int, int>, std::map<std::pair<int, int>, const ghc::ImportDecl*>> bySpan;
  for (const auto& d : imports)
    bySpan[{d.span.startLine, d.span.startCol}][{d.span.endLine, d.span.endCol}] = &d;
  auto declAt = [&](const ghc::SyntaxSpan& s) -> const ghc::ImportDecl* {
    auto a = bySpan.find({s.startLine, s.startCol});
    if (a == bySpan.end()) return nullptr;
    auto b = a->second.find({s.endLine, s.endCol});
    return b == a->second.end() ? nullptr : b->second;
  };

  auto& qual = out.qualCompls.getQualCompls;
  const std::string self = current.moduleName.moduleNameFS.str();
  std::size_t done = 0;
  for (const auto& e : unrestricted.elts()) {
    if (++done % 256 == 0 && stop.stop_requested()) return out;
    if (e.isLocal) {
      append(out.unqualCompls, itemsForName(doc, e, self, nullptr));
      continue;
    }
    // A use is in scope as written when some import brings the name in
    // under the same qualifier (or unqualified); else it carries the edit
    // that adds it to this import.
    const GlobalRdrElt* written = asWritten.lookup(e.name);
    auto inScope = [&](const std::optional<std::string>& qualifier) {
      if (!written) return false;
      for (const ImportSpec& s : written->specs)
        if (qualifier ? s.qualifier == *qualifier : !s.qualified) return true;
      return false;
    };
    for (const ImportSpec& spec : e.specs) {
      const ghc::ImportDecl* d = declAt(spec.declSpan);
      if (!spec.qualified)
        append(out.unqualCompls,
               itemsForName(doc, e, spec.moduleName, inScope(std::nullopt) ? nullptr : d));
      append(qual[spec.qualifier],
             itemsForName(doc, e, spec.moduleName, inScope(spec.qualifier) ? nullptr : d));
    }
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions
