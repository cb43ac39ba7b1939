// The cursor context; see CursorContext.hpp.
#include "Ruvudizaraz/ODU/Plugin/Completions/CursorContext.hpp"

#include <variant>

namespace Ruvudizaraz::ODU::Plugin::Completions::CursorContext {
namespace {

bool before(int l1, int c1, int l2, int c2) {
  return l1 < l2 || (l1 == l2 && c1 <= c2);
}

// The first type node, outer before inner, that holds the position. Only
// the outermost can answer first, but a type's children are no wider than
// it, so the outermost nodes decide alone.
bool inAnyType(const ghc::GhcPosition& p, const std::vector<ghc::TypeNode>& types) {
  for (const auto& t : types)
    if (isInsideSpan(p, t.span)) return true;
  return false;
}

// GHC's binding declarations (value bindings and pattern synonyms) and its
// signature declarations; a standalone kind signature is neither.
bool isBinding(const ghc::DeclarationValue& v) {
  return std::holds_alternative<ghc::FunctionBinding>(v) ||
         std::holds_alternative<ghc::PatternBinding>(v) ||
         std::holds_alternative<ghc::PatternSynonym>(v);
}
bool isSignature(const ghc::DeclarationValue& v) {
  return std::holds_alternative<ghc::TypeSignature>(v) ||
         std::holds_alternative<ghc::PatternSynonymSignature>(v) ||
         std::holds_alternative<ghc::FixitySignature>(v) ||
         std::holds_alternative<ghc::PragmaSignature>(v);
}

std::optional<Context> declarationContext(const ghc::GhcPosition& p, const ghc::Declaration& d) {
  if (isInsideSpan(p, d.span)) {
    if (isBinding(d.value)) return ValueContext{};
    if (isSignature(d.value)) return TypeContext{};
  }
  // Other declarations answer only through the types inside them: a field
  // type or an instance head does, a method body outside any type does not.
  if (inAnyType(p, d.types)) return TypeContext{};
  return std::nullopt;
}

std::optional<Context> importContext(const ghc::GhcPosition& p, const ghc::ImportDecl& i) {
  if (!isInsideSpan(p, i.span)) return std::nullopt;
  const std::string& m = i.moduleName.text;
  if (i.importList && isInsideSpan(p, i.importList->span)) {
    if (i.importList->hiding) return ImportHidingContext{m};
    return ImportListContext{m};
  }
  return ImportContext{m};
}

} // namespace

bool isInsideSpan(const ghc::GhcPosition& p, const ghc::SyntaxSpan& s) {
  if (s.startLine < 1 || s.endLine < 1) return false;
  return before(s.startLine, s.startCol, p.line, p.column) &&
         before(p.line, p.column, s.endLine, s.endCol);
}

std::optional<Context> getCursorContext(const lsp::Position& pos, const ghc::ParsedModule& module,
                                        const GHC::SourceRanges& ranges) {
  auto p = ranges.bufferPosition(pos);
  if (!p) return std::nullopt;
  if (module.header) {
    if (isInsideSpan(*p, module.header->name.span) && !module.header->name.text.empty())
      return ModuleContext{module.header->name.text};
    if (module.header->exports && isInsideSpan(*p, module.header->exports->span))
      return ExportContext{};
  }
  for (const auto& d : module.declarations)
    if (auto c = declarationContext(*p, d)) return c;
  for (const auto& i : module.imports)
    if (auto c = importContext(*p, i)) return c;
  return std::nullopt;
}

std::optional<Context> getCursorContext(const lsp::Position& pos, const Core::ParsedModule& pm) {
  if (!pm.pm_parsed_source || !pm.pm_mod_summary) return std::nullopt;
  const auto& ms = *pm.pm_mod_summary;
  const std::string own = ms.ms_location.hsFile ? ms.ms_location.hsFile->string() : ms.ms_hspp_file;
  return getCursorContext(pos, *pm.pm_parsed_source, GHC::SourceRanges::ofSummary(ms, own));
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions::CursorContext
