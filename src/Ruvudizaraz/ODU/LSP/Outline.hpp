// The document outline (textDocument/documentSymbol) of a Haskell module,
// read from its stored parse, never from type information: the module's
// File symbol with the "imports" group and one symbol per top-level
// declaration, constructors with their record fields and class methods
// below. Always the hierarchical form, or an empty list.
//
// The parse is the parse rule's, stale allowed: the current one, or the last
// good one (with that parse's positions) while the text does not parse.
//
// The symbol builders are pure; the handler queues one action ("Outline").
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/SourceRanges.hpp"
#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "ghc/Syntax.hpp"
#include "lsp/ProtocolLanguage.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::LSP::Outline {

// What the builders read beside the syntax: the module's comments and text,
// for names rendered from source, and its ranges in the edited file; the
// version of the module's compiler (`ghc --numeric-version`), whose spans
// the ranges follow where compilers differ (empty: 9.0.2's).
struct OutlineSource {
  const ghc::ParsedModule& module;
  const GHC::SourceRanges& ranges;
  std::string_view compilerVersion = {};
};

// The base symbol of a span: no name, kind File, both ranges the span's;
// nothing for a span outside the edited file.
std::optional<lsp::DocumentSymbol> defaultDocumentSymbol(const OutlineSource& src,
                                                         const ghc::SyntaxSpan& span);

std::optional<lsp::DocumentSymbol> importSymbol(const OutlineSource& src,
                                                const ghc::ImportDecl& import);
std::vector<lsp::DocumentSymbol> constructorSymbols(const OutlineSource& src,
                                                    const std::vector<ghc::ConDecl>& constructors);
std::optional<std::vector<lsp::DocumentSymbol>> recordFieldSymbols(const OutlineSource& src,
                                                                   const ghc::ConDecl& con);
std::vector<lsp::DocumentSymbol> classMethodSymbols(const OutlineSource& src,
                                                    const std::vector<ghc::Declaration>& body);
std::optional<lsp::DocumentSymbol> declarationSymbol(const OutlineSource& src,
                                                     const ghc::Declaration& decl);
// The "imports" group over the import symbols; nothing for none.
std::optional<lsp::DocumentSymbol>
importGroupSymbol(const std::vector<lsp::DocumentSymbol>& imports);

// The whole answer for one parse: the File symbol, or the group and the
// declarations when the module has no header.
std::vector<lsp::DocumentSymbol> moduleSymbols(const OutlineSource& src);

// The last parse without problems of each file, for readers that want the
// parser's model only when it found no problem. Thread-safe.
class LastGoodParses {
public:
  // current when it has no problems (and it is kept), else the kept one.
  std::optional<Core::ParsedModule> choose(const lsp::NormalizedFilePath& file,
                                           std::optional<Core::ParsedModule> current);

private:
  std::mutex mutex_;
  std::map<std::string, Core::ParsedModule> parses_;
};

// The handler. st withdraws the queued action when the request is
// cancelled; a failure of the build service is raised, not answered.
lsp::DocumentSymbolResult moduleOutline(Core::Shake::IdeState& ide,
                                        const lsp::DocumentSymbolParams& params,
                                        std::stop_token st = {});

// The plugin with the documentSymbol handler.
Plugin::PluginDescriptor descriptor(vesk::plugin::PluginId id);

} // namespace Ruvudizaraz::ODU::LSP::Outline
