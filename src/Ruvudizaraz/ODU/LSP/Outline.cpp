// The document outline.
#include "Ruvudizaraz/ODU/LSP/Outline.hpp"

#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Stale.hpp"
#include "ghc/Compilers.hpp"
#include "ghc/SyntaxSpan.hpp"
#include "ghc/SyntaxText.hpp"
#include "lsp/ProtocolJson.hpp"

#include <cctype>
#include <stdexcept>

namespace Ruvudizaraz::ODU::LSP::Outline {
namespace {

using lsp::DocumentSymbol;
using lsp::SymbolKind;

// Builds the symbol tree of a module from its stored parse. moduleOutline fetches the parse
// through the build service, pairs it with its source ranges and compiler version, and hands it to
// moduleSymbols, which gathers the imports into a group and sends each declaration to
// declarationSymbol. Import, declaration and member symbols start from defaultDocumentSymbol,
// which gives nothing for a span without a range in the edited file, so such entries are left out
// instead of being misplaced. The builders share only the read-only OutlineSource; LastGoodParses
// holds the one mutable state, under its own mutex.
template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
// Lets Overload be written with a list of lambdas, whose types cannot be named, and deduces its
// bases from them.
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;

// Joins the start of a to the end of b: bytes 5 to 8 and 10 to 12 give 5 to 12. The order is not
// checked, so a must come first in the source.
ghc::SyntaxSpan through(const ghc::SyntaxSpan& a, const ghc::SyntaxSpan& b) {
  return {a.startLine, a.startCol, b.endLine, b.endCol, a.startByte, b.endByte};
}

std::string rendered(const OutlineSource& src, const ghc::SyntaxSpan& s) {
  return ghc::renderSource(src.ranges.buffer(), src.module.comments, s);
}

// The name followed by its rendered binders, when they render to anything.
std::string withTyVars(const OutlineSource& src, const ghc::LocatedName& name,
                       const std::vector<ghc::TypeNode>& tyVars) {
  if (tyVars.empty()) return name.text;
  // The binders are rendered as one stretch from the first to the last, so T with binders a and b
  // becomes "T a b".
  std::string vars = rendered(src, through(tyVars.front().span, tyVars.back().span));
  return vars.empty() ? name.text : name.text + " " + vars;
}

// The part of a head that gets selected: the name through its last argument, or the name alone
// when there are none. It relies on the arguments being in source order.
ghc::SyntaxSpan nameThrough(const ghc::LocatedName& name, const std::vector<ghc::TypeNode>& args) {
  return args.empty() ? name.span : through(name.span, args.back().span);
}

// Looks at the first byte only. Bytes from 0x80 up start a multi-byte UTF-8 character and count as
// letters, and an empty name is not an operator. The cast to unsigned char is needed because
// isalpha is undefined for negative values.
bool isOperator(const std::string& name) {
  auto c = name.empty() ? 'a' : static_cast<unsigned char>(name[0]);
  return !(std::isalpha(c) || c == '_' || c >= 0x80);
}

// The family applied to its argument patterns, in prefix form.
std::string prefixApplication(const OutlineSource& src, const ghc::LocatedName& family,
                              const std::vector<ghc::TypeNode>& patterns) {
  // Patterns are rendered one at a time because an infix family has its operator between them: a
  // family + applied to a and b becomes "(+) a b" however it was written.
  std::string out = isOperator(family.text) ? "(" + family.text + ")" : family.text;
  for (const auto& p : patterns)
    out += " " + rendered(src, p.span);
  return out;
}

// GHC 9.0's span of a closed type family ends before its `where`: the head
// alone, through the kind or injectivity annotation. GHC 9.6's covers the
// equations too, as any declaration's does.
ghc::SyntaxSpan closedFamilyHead(const OutlineSource& src, const ghc::Declaration& decl,
                                 const ghc::FamilyDecl& f) {
  const std::string& buf = src.ranges.buffer();
  // The search for `where` runs backwards from the first equation, so one inside the equations is
  // not taken. Without equations it runs back from the end of the declaration.
  uint32_t body = f.equations.empty() ? decl.span.endByte : f.equations.front().span.startByte;
  if (body > buf.size() || body <= decl.span.startByte) return decl.span;
  // In "type family F a where" with its first equation at byte 24, this finds byte 16, and
  // trimming the blank before it ends the head at byte 15, just after "a". If no `where` lies
  // inside the declaration, the full span is returned.
  std::size_t where = buf.rfind("where", body);
  if (where == std::string::npos || where <= decl.span.startByte) return decl.span;
  auto end = static_cast<uint32_t>(where);
  while (end > decl.span.startByte && std::isspace(static_cast<unsigned char>(buf[end - 1])))
    --end;
  ghc::SyntaxSpan head = decl.span;
  head.endByte = end;
  head.endLine = decl.span.startLine;
  uint32_t lineStart = decl.span.startByte;
  int col = decl.span.startCol;
  for (uint32_t b = decl.span.startByte; b < end; ++b)
    if (buf[b] == '\n') {
      ++head.endLine;
      lineStart = b + 1;
      col = 1;
    }
  head.endCol = ghc::advanceColumn(buf, lineStart, end, col);
  return head;
}

// The base symbol of the declaration, named, selecting the part that names it.
std::optional<DocumentSymbol> named(const OutlineSource& src, const ghc::Declaration& decl,
                                    std::string name, SymbolKind kind,
                                    const ghc::SyntaxSpan& nameSpan) {
  const auto* family = std::get_if<ghc::FamilyDecl>(&decl.value);
  // An empty version counts as GHC 9.0, so closed type families are then cut to their head as
  // well.
  const bool headOnly = src.compilerVersion.empty() || ghc::isGhc90(src.compilerVersion);
  auto s = defaultDocumentSymbol(src, headOnly && family &&
                                              family->flavour == ghc::FamilyFlavour::ClosedType
                                          ? closedFamilyHead(src, decl, *family)
                                          : decl.span);
  if (!s) return std::nullopt;
  s->name = std::move(name);
  s->kind = kind;
  // When the name has no range of its own, the selection stays the full range set by
  // defaultDocumentSymbol, so it still lies within the symbol.
  if (auto r = src.ranges.range(nameSpan)) s->selectionRange = *r;
  return s;
}

} // namespace

std::optional<DocumentSymbol> defaultDocumentSymbol(const OutlineSource& src,
                                                    const ghc::SyntaxSpan& span) {
  auto r = src.ranges.range(span);
  if (!r) return std::nullopt;
  DocumentSymbol s;
  // moduleSymbols keeps this kind for the module itself; the other builders replace it when they
  // set the name.
  s.kind = SymbolKind::File;
  s.range = *r;
  s.selectionRange = *r;
  return s;
}

std::optional<DocumentSymbol> importSymbol(const OutlineSource& src,
                                           const ghc::ImportDecl& import) {
  auto s = defaultDocumentSymbol(src, import.span);
  if (!s) return std::nullopt;
  s->name = "import " + import.moduleName.text;
  // Both positions of the keyword give the same detail. "import qualified Data.Map as M" is named
  // "import Data.Map" with detail "qualified"; the alias is not shown.
  if (import.qualified != ghc::ImportQualified::NotQualified) s->detail = "qualified";
  s->kind = SymbolKind::Module;
  return s;
}

// Gives nothing, rather than an empty list, for a constructor that is not a record or has no field
// with a range, so the constructor has no children at all. A field line such as "x, y :: Int"
// gives two symbols, each with its own range.
std::optional<std::vector<DocumentSymbol>> recordFieldSymbols(const OutlineSource& src,
                                                              const ghc::ConDecl& con) {
  if (con.form != ghc::ConForm::Record && con.form != ghc::ConForm::GadtRecord) return std::nullopt;
  std::vector<DocumentSymbol> out;
  for (const auto& field : con.fields)
    for (const auto& name : field.names)
      if (auto s = defaultDocumentSymbol(src, name.span)) {
        s->name = name.text;
        s->kind = SymbolKind::Field;
        out.push_back(std::move(*s));
      }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<DocumentSymbol> constructorSymbols(const OutlineSource& src,
                                               const std::vector<ghc::ConDecl>& constructors) {
  std::vector<DocumentSymbol> out;
  for (const auto& con : constructors) {
    // Built once per constructor declaration and copied to each name, because a GADT signature can
    // declare several constructors that share the same fields.
    auto children = recordFieldSymbols(src, con);
    for (const auto& name : con.names) {
      // A constructor is listed only if its name has a range. That also makes the fallback below
      // certain to succeed: when the whole constructor has no range, the name's span is used, and
      // it has just been resolved.
      auto selection = src.ranges.range(name.span);
      if (!selection) continue;
      auto s = defaultDocumentSymbol(src, con.span);
      if (!s) s = defaultDocumentSymbol(src, name.span);
      s->name = name.text;
      s->kind = SymbolKind::Constructor;
      s->selectionRange = *selection;
      s->children = children;
      out.push_back(std::move(*s));
    }
  }
  return out;
}

std::vector<DocumentSymbol> classMethodSymbols(const OutlineSource& src,
                                               const std::vector<ghc::Declaration>& body) {
  std::vector<DocumentSymbol> out;
  for (const auto& decl : body) {
    const auto* sig = std::get_if<ghc::ClassMethodSignature>(&decl.value);
    // Other body entries and default signatures are skipped, so a method with a default signature
    // is not listed twice.
    if (!sig || sig->isDefault) continue;
    // Methods declared together, as in "f, g :: a -> a", share the range of the signature and
    // differ in name and selection.
    auto base = defaultDocumentSymbol(src, decl.span);
    if (!base) continue;
    for (const auto& name : sig->names) {
      auto selection = src.ranges.range(name.span);
      if (!selection) continue;
      DocumentSymbol s = *base;
      s.name = name.text;
      s.kind = SymbolKind::Method;
      s.selectionRange = *selection;
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::optional<DocumentSymbol> declarationSymbol(const OutlineSource& src,
                                                const ghc::Declaration& decl) {
  using R = std::optional<DocumentSymbol>;
  // Overload resolution prefers an arm that names the exact type to the generic last one, so a
  // kind of declaration gets a symbol only once it has an arm here; the rest yield nothing.
  return std::visit(
      Overload{
          [&](const ghc::FamilyDecl& f) -> R {
            auto s = named(src, decl, withTyVars(src, f.name, f.tyVars), SymbolKind::Function,
                           nameThrough(f.name, f.tyVars));
            if (s)
              s->detail = f.flavour == ghc::FamilyFlavour::Data ? "data family" : "type family";
            return s;
          },
          [&](const ghc::TypeSynonym& t) -> R {
            // A synonym whose name has no range is dropped, whereas the other arms would fall back
            // to selecting the whole declaration through named.
            if (!src.ranges.range(t.name.span)) return std::nullopt;
            return named(src, decl, t.name.text, SymbolKind::TypeParameter, t.name.span);
          },
          [&](const ghc::DataDecl& d) -> R {
            auto s = named(src, decl, d.name.text, SymbolKind::Struct, d.name.span);
            if (s) s->children = constructorSymbols(src, d.constructors);
            return s;
          },
          [&](const ghc::ClassDecl& c) -> R {
            auto s = named(src, decl, withTyVars(src, c.name, c.tyVars), SymbolKind::Interface,
                           nameThrough(c.name, c.tyVars));
            if (s) {
              s->detail = "class";
              s->children = classMethodSymbols(src, c.body);
            }
            return s;
          },
          [&](const ghc::InstanceDecl& i) -> R {
            return named(src, decl, rendered(src, i.head.span), SymbolKind::Interface, i.head.span);
          },
          [&](const ghc::DataFamilyInstance& i) -> R {
            // The name shows the family with its patterns. The constructors of the instance are
            // not listed below it, unlike those of a plain data declaration.
            return named(src, decl, prefixApplication(src, i.data.name, i.patterns),
                         SymbolKind::Interface, nameThrough(i.data.name, i.patterns));
          },
          [&](const ghc::TypeFamilyInstance& i) -> R {
            // Only the left side makes the name: "type instance F Int = Bool" appears as "F Int".
            const auto& eq = i.equation;
            return named(src, decl, prefixApplication(src, eq.name, eq.patterns),
                         SymbolKind::Interface, nameThrough(eq.name, eq.patterns));
          },
          [&](const ghc::FunctionBinding& f) -> R {
            return named(src, decl, f.name.text, SymbolKind::Function, f.name.span);
          },
          [&](const ghc::PatternBinding& p) -> R {
            // A pattern binding gives one symbol named by its source text, such as "(a, b)", not
            // one per variable.
            return named(src, decl, rendered(src, p.pattern.span), SymbolKind::Function,
                         p.pattern.span);
          },
          [&](const ghc::ForeignDecl& f) -> R {
            auto s = named(src, decl, f.name.text, SymbolKind::Object, f.name.span);
            if (s) s->detail = f.isImport ? "import" : "export";
            return s;
          },
          [](const auto&) -> R { return std::nullopt; },
      },
      decl.value);
}

std::optional<DocumentSymbol> importGroupSymbol(const std::vector<DocumentSymbol>& imports) {
  if (imports.empty()) return std::nullopt;
  lsp::Range r = imports.front().range;
  for (const auto& i : imports) {
    r.start = std::min(r.start, i.range.start);
    r.end = std::max(r.end, i.range.end);
  }
  DocumentSymbol s;
  s.name = "imports";
  s.kind = SymbolKind::Module;
  s.range = r;
  s.selectionRange = r;
  s.children = imports;
  return s;
}

std::vector<DocumentSymbol> moduleSymbols(const OutlineSource& src) {
  std::vector<DocumentSymbol> imports, top;
  for (const auto& i : src.module.imports)
    if (auto s = importSymbol(src, i)) imports.push_back(std::move(*s));
  if (auto g = importGroupSymbol(imports)) top.push_back(std::move(*g));
  for (const auto& d : src.module.declarations)
    if (auto s = declarationSymbol(src, d)) top.push_back(std::move(*s));
  // Without a header, or with one whose name has no range, the group and the declarations are
  // returned as a flat list.
  if (!src.module.header) return top;
  auto file = defaultDocumentSymbol(src, src.module.header->name.span);
  if (!file) return top;
  file->name = src.module.header->name.text;
  // Covers the whole file whatever its length, so the children lie inside it; the end line is the
  // largest 32-bit signed value. The selection stays on the module name.
  file->range = {{0, 0}, {2147483647, 0}};
  file->children = std::move(top);
  return {std::move(*file)};
}

std::optional<Core::ParsedModule>
LastGoodParses::choose(const lsp::NormalizedFilePath& file,
                       std::optional<Core::ParsedModule> current) {
  // Held over both the store and the lookup, and results are returned as copies, so a caller is
  // unaffected when another thread replaces the entry later.
  std::lock_guard lock(mutex_);
  if (current && current->pm_parsed_source && !current->pm_parsed_source->parseFailed()) {
    parses_.insert_or_assign(file.path, *current);
    return current;
  }
  // Reached when the current parse is missing or has failed. A good parse followed by a failed one
  // gives the good one again; a file that has not yet parsed gives nothing, not its failed parse.
  auto it = parses_.find(file.path);
  if (it == parses_.end()) return std::nullopt;
  return it->second;
}

lsp::DocumentSymbolResult moduleOutline(Core::Shake::IdeState& ide,
                                        const lsp::DocumentSymbolParams& params,
                                        std::stop_token st) {
  // Typed as SymbolInformation so that the empty answers below select that alternative of the
  // result.
  const std::vector<lsp::SymbolInformation> none;
  auto path = lsp::uriToFilePath(params.textDocument.uri);
  if (!path) return none;
  auto file = Types::toNormalizedFilePathPrime(*path);
  // The lambda captures the file by value, so the queued action does not depend on this frame.
  // Only the parse is taken from the stale result, so positions remain those of that parse.
  auto r = Core::Service::runAction<std::optional<Core::ParsedModule>>(
      "Outline", ide,
      [file](vesk::graph::Action& a) -> std::optional<Core::ParsedModule> {
        auto v = Core::Shake::useWithStale(a, Core::GetParsedModule{}, file);
        if (!v) return std::nullopt;
        return std::move(v->first);
      },
      st);
  // Has to leave by exception, since the value read next exists only on success.
  if (!r.ok()) Core::Shake::raiseFailure(r.failure(), st);
  // The current parse, or the last good one when the text does not parse.
  const auto& pm = r.value();
  if (!pm || !pm->pm_parsed_source || !pm->pm_mod_summary) return none;
  auto ranges = GHC::SourceRanges::ofSummary(*pm->pm_mod_summary, file.path);
  // The source holds references to the parse and the ranges and a view of the version; they belong
  // to locals that last until moduleSymbols returns.
  return moduleSymbols(
      {*pm->pm_parsed_source, ranges, pm->pm_mod_summary->ms_hspp_opts.compilerVersion});
}

Plugin::PluginDescriptor descriptor(vesk::plugin::PluginId id) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(std::move(id));
  d.pluginHandlers = vesk::plugin::mkPluginHandler<Plugin::Env>(
      "textDocument/documentSymbol",
      [](auto& ctx, const vesk::plugin::PluginId&, Core::Shake::IdeState& ide,
         const nlohmann::json& params) -> vesk::plugin::Outcome {
        // Malformed parameters are answered with an error value, not an exception.
        auto decoded = lsp::decodeJson<lsp::DocumentSymbolParams>(params);
        if (auto* msg = std::get_if<std::string>(&decoded))
          return vesk::plugin::PluginError(vesk::plugin::PluginInvalidParams{*msg});
        lsp::DocumentSymbolResult out =
            moduleOutline(ide, std::get<lsp::DocumentSymbolParams>(decoded), ctx.stopToken());
        // Written straight to text: a large module's outline as a tree costs
        // several times what finding its symbols does.
        if (const auto* symbols = std::get_if<std::vector<lsp::DocumentSymbol>>(&out))
          return lsp::documentSymbolsText(*symbols);
        // Reached only for the other alternative, the empty list moduleOutline gives when there is
        // no file or no parse, where building a tree costs little.
        nlohmann::json j;
        lsp::to_json(j, out);
        return j;
      });
  return d;
}

} // namespace Ruvudizaraz::ODU::LSP::Outline
