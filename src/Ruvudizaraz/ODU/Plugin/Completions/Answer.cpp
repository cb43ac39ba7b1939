// The completion answer: dispatch on the cursor line, the candidate pool,
// narrowing, filtering, duplicates, rendering and the final order.
#include "Ruvudizaraz/ODU/Plugin/Completions/Answer.hpp"

#include "Ruvudizaraz/ODU/Plugin/Completions/CursorContext.hpp"
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"
#include "Ruvudizaraz/ODU/Spans/HieText.hpp"
#include "ghc/Positions.hpp"
#include "ghc/PprType.hpp"

#include <algorithm>
#include <deque>
#include <unicode/uchar.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::Answer {
namespace {

using Logic::Candidate;
using Logic::RenderedPair;
using Text::Fuzzy::Parallel::filterPrime;
using Text::Fuzzy::Parallel::Matcher;

constexpr long long kChunk = 1000;

long long capOf(const CompletionsConfig& c) {
  return std::max(0, c.maxCompletions);
}

// UTF-16 units of a UTF-8 text: a four-byte sequence is a surrogate pair,
// continuation bytes count nothing.
long long utf16Length(std::string_view s) {
  long long n = 0;
  for (unsigned char b : s) {
    if ((b & 0xC0) == 0x80) continue;
    n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

// Whether the UTF-16 unit at `at` of the line is the ASCII character `c`.
bool unitIs(std::string_view line, long long at, char c) {
  if (at < 0 || at >= utf16Length(line)) return false;
  std::size_t byte = ghc::utf16ToByteOffset(line, static_cast<std::uint32_t>(at));
  // An offset inside a surrogate pair lands on the pair's character, which
  // is never ASCII; check the unit really starts there.
  if (byte >= line.size() || line[byte] != c) return false;
  return utf16Length(line.substr(0, byte)) == at;
}

// The texts that match `qualifiedPrefix` and start with `qualifierPrefix`,
// each made an item; the filter's order, cut before the prefix test.
template <class Build>
std::vector<Scored<lsp::CompletionItem>>
filterTextCandidates(const std::vector<std::string>& texts, const std::string& qualifierPrefix,
                     const std::string& qualifiedPrefix, long long cap, Build&& build) {
  std::vector<Scored<lsp::CompletionItem>> out;
  auto found = filterPrime(
      kChunk, cap, qualifiedPrefix, texts,
      [](const std::string& t) -> const std::string& { return t; },
      Matcher(Text::Fuzzy::Parallel::match));
  for (auto& s : found)
    if (s.original.starts_with(qualifierPrefix)) out.push_back({s.score, build(s.original)});
  return out;
}

CompItem localBindingItem(const Spans::BoundName& b) {
  const auto& [name, type] = b;
  const ghc::OccName& occ = name.nameOccName;
  CompItem c;
  c.compKind = Logic::kindOfName(occ);
  // GHC prints a name bare, an operator without parentheses.
  c.label = occ.occNameFS.str();
  c.insertText = Logic::escapeSnippetText(c.label);
  c.provenance = Local{name.nameSrcSpan};
  if (type) c.typeText = ghc::printOutputable(*type);
  c.isTypeCompl =
      occ.occNameSpace != ghc::NameSpace::VarName && occ.occNameSpace != ghc::NameSpace::DataName;
  if (name.nameModule) c.nameDetails = NameDetails{*name.nameModule, occ};
  c.isLocalCompletion = true;
  return c;
}

// One entry of the pool, with its flag: a candidate held elsewhere, or an
// export, made into a candidate only if the filter keeps it.
struct PoolEntry {
  bool qualified;
  const CompItem* item;
  const ODU::Types::IdentInfo* ident = nullptr;
  const std::string& label() const { return item ? item->label : ident->name.occNameFS.str(); }
  bool isTypeCompl() const { return item ? item->isTypeCompl : Logic::isTypeIdent(*ident); }
};

std::optional<Logic::Context> cursorContext(const CompletionInputs& in) {
  if (!in.parsed) return std::nullopt;
  const auto& [pm, mapping] = *in.parsed;
  auto back = mapping.delta.fromDelta(in.prefix.cursorPos);
  if (auto c = CursorContext::getCursorContext(Core::lowerRange(back), pm)) return c;
  return CursorContext::getCursorContext(Core::upperRange(back), pm);
}

std::vector<Candidate> recordFields(const CompletionInputs& in) {
  std::vector<Candidate> out;
  if (!in.ast || !in.fieldLabels) return out;
  const Core::HieAstResult& har = in.ast->first;
  if (!std::holds_alternative<Core::HieFresh>(har.hieKind) || !har.hieAst) return out;
  auto dot = recordDotPosition(in.prefix);
  if (!dot) return out;
  const auto& file = Spans::hieAstFile(har);
  static const std::vector<ghc::HieTypeFlat> noTypes;
  const auto& types = file ? file->hie_types : noTypes;
  auto perNode = Spans::pointCommand(
      *har.hieAst, Spans::hieSourceTexts(file), *dot, [&](const ghc::HieAST& node) {
        return Logic::recordFieldCandidates(node, types, in.fieldLabels);
      });
  for (auto& fs : perNode)
    for (auto& f : fs)
      out.push_back(std::move(f));
  return out;
}

std::vector<Scored<lsp::CompletionItem>> generalAnswer(const CompletionInputs& in) {
  const PosPrefixInfo& p = in.prefix;
  const CompletionsConfig& config = in.config;
  const long long cap = capOf(config);
  const std::string qualifierPrefix = p.prefixScope.empty() ? "" : p.prefixScope + ".";

  auto context = cursorContext(in);

  // Candidates made for this request live here; the pool points into it and
  // into the cached lists, so nothing is copied before filtering.
  std::deque<CompItem> made;
  std::vector<Candidate> fields;
  std::vector<PoolEntry> pool;
  std::optional<std::string> anyQualifier;
  auto applyAny = [&](const std::optional<std::string>& q) {
    anyQualifier = q;
    for (const auto* cc : in.cached)
      for (const auto& build : cc->anyQualCompls)
        pool.push_back({false, &made.emplace_back(build(q))});
    for (const auto& i : in.exports)
      pool.push_back({false, nullptr, &i});
  };
  if (p.prefixScope.empty()) {
    if (in.bindings.first) {
      auto back = in.bindings.second.delta.fromDelta(p.cursorPos);
      for (const auto& b :
           Spans::getFuzzyScope(*in.bindings.first, Core::lowerRange(back), Core::upperRange(back)))
        // A name without a place is the compiler's own: the hole it makes of
        // an unbound name (the word being typed, with the type it would
        // need) or evidence; nothing the user can mean.
        if (ghc::isGoodSrcSpan(b.first.nameSrcSpan))
          pool.push_back({false, &made.emplace_back(localBindingItem(b))});
    }
    for (const auto* cc : in.cached)
      for (const auto& c : cc->unqualCompls)
        pool.push_back({false, &c});
    applyAny(std::nullopt);
  } else if (fields = recordFields(in); !fields.empty()) {
    for (const auto& [flag, c] : fields)
      pool.push_back({flag, &c});
  } else {
    for (const auto* cc : in.cached) {
      const auto& q = cc->qualCompls.getQualCompls;
      if (auto it = q.find(p.prefixScope); it != q.end())
        for (const auto& c : it->second)
          pool.push_back({true, &c});
    }
    applyAny(p.prefixScope);
  }

  if (context) {
    bool types = std::holds_alternative<Logic::TypeContext>(*context);
    std::erase_if(pool, [&](const PoolEntry& e) { return e.isTypeCompl() != types; });
  }

  auto filtered = filterPrime(
      kChunk, cap, p.prefixText, pool,
      [](const PoolEntry& e) -> const std::string& { return e.label(); },
      Matcher(Text::Fuzzy::Parallel::match));

  // Backticks and the import edit are one setting for every candidate and
  // play no part in matching or duplicates: set them on the survivors.
  const auto backtick = backtickContext(p);
  std::vector<Scored<Candidate>> chosen;
  chosen.reserve(filtered.size());
  for (const auto& s : filtered) {
    const PoolEntry& e = s.original;
    CompItem c = e.item ? *e.item : Logic::fromIdentInfo(in.doc, *e.ident, anyQualifier);
    c.isInfix = backtick;
    if (!config.enableAutoExtend) c.additionalTextEdits.reset();
    chosen.push_back({s.score, {s.original.qualified, std::move(c)}});
  }
  std::vector<std::string> moduleNames;
  for (const auto* cc : in.cached)
    for (const auto& m : cc->allModNamesAsNS)
      if (m.starts_with(qualifierPrefix)) moduleNames.push_back(m.substr(qualifierPrefix.size()));
  std::vector<RenderedPair> modules;
  for (const auto& s : filterPrime(
           kChunk, cap, p.prefixText, moduleNames,
           [](const std::string& t) -> const std::string& { return t; },
           Matcher(Text::Fuzzy::Parallel::match)))
    modules.push_back(Logic::moduleItem(s));

  std::vector<RenderedPair> keywords;
  if (p.prefixScope.empty())
    for (auto& s :
         filterTextCandidates(in.options->optKeywords, "", p.prefixText, cap, Logic::keywordItem))
      keywords.push_back(Logic::tagWithFalse(std::move(s)));

  // Merged as modules, keywords, candidates; the candidates are rendered
  // once their order is known, each into its place in the answer.
  std::vector<std::vector<RenderedPair>> lists;
  lists.push_back(std::move(modules));
  lists.push_back(std::move(keywords));
  return Logic::completionAnswer(commandProvider(*in.plugins, extendImportCommandId), in.doc,
                                 std::move(lists), chosen,
                                 Logic::keepsSnippets(in.capabilities, config));
}

} // namespace

std::string importLineModule(std::string_view line) {
  if (line.starts_with("import")) line.remove_prefix(6);
  auto skipBlanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
  };
  auto word = [&] {
    skipBlanks();
    std::size_t n = 0;
    while (n < line.size() && line[n] != ' ' && line[n] != '\t')
      ++n;
    return line.substr(0, n);
  };
  skipBlanks();
  if (line.starts_with("{-#")) {
    std::size_t end = line.find("#-}");
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 3);
  }
  for (;;) {
    skipBlanks();
    if (line.starts_with("\"")) {
      std::size_t end = line.find('"', 1);
      line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
      continue;
    }
    std::string_view w = word();
    if (w == "safe" || w == "qualified") {
      line.remove_prefix(w.size());
      continue;
    }
    return std::string(w.substr(0, w.find('(')));
  }
}

std::set<std::string> modulesUnderQualifier(const std::vector<ghc::ImportDecl>& imports,
                                            std::string_view qualifier) {
  std::set<std::string> out;
  for (const auto& d : imports)
    if (Logic::importQualifier(d) == qualifier) out.insert(d.moduleName.text);
  if (out.empty()) out.emplace(qualifier);
  return out;
}

std::optional<Backtick> backtickContext(const PosPrefixInfo& p) {
  const long long c = p.cursorPos.character;
  const long long m = p.prefixScope.empty() ? 0 : utf16Length(p.prefixScope) + 1;
  const long long open = c - utf16Length(p.prefixText) - m - 1;
  bool opening = unitIs(p.fullLine, open, '`');
  bool closing = unitIs(p.fullLine, c, '`');
  if (opening && closing) return Backtick::Surrounded;
  if (opening) return Backtick::LeftSide;
  return std::nullopt;
}

std::optional<lsp::Position> recordDotPosition(const PosPrefixInfo& p) {
  long long at = static_cast<long long>(p.cursorPos.character) - utf16Length(p.prefixText) - 1;
  if (at < 0) return std::nullopt;
  return lsp::Position{p.cursorPos.line, static_cast<lsp::UInt>(at)};
}

std::optional<vesk::plugin::PluginId> commandProvider(const IdePlugins& plugins,
                                                      std::string_view commandId) {
  for (const auto& d : plugins.ipMap())
    for (const auto& c : d.pluginCommands)
      if (c.commandId == commandId) return d.pluginId;
  return std::nullopt;
}

std::vector<Scored<lsp::CompletionItem>> getCompletions(const CompletionInputs& in) {
  const PosPrefixInfo& p = in.prefix;
  const std::string qualifierPrefix = p.prefixScope.empty() ? "" : p.prefixScope + ".";
  const std::string qualifiedPrefix = qualifierPrefix + p.prefixText;
  const long long cap = capOf(in.config);
  const std::string_view line = p.fullLine;

  if (Logic::isImportLine(line) && Logic::wordCount(0, line) >= 2 && Logic::hasImportList(line)) {
    std::string module = importLineModule(line);
    std::vector<std::string> names;
    if (in.moduleExports) {
      // Keys are interned names of some table: compare their texts.
      for (const auto& [m, idents] : *in.moduleExports) {
        if (m.moduleNameFS.view() != module) continue;
        for (const auto& i : idents)
          names.push_back(i.name.occNameFS.str());
        break;
      }
    }
    return filterTextCandidates(
        names, qualifierPrefix, qualifiedPrefix, cap,
        [&](const std::string& n) { return Logic::exportedNameItem(module, n); });
  }
  if (Logic::isImportLine(line)) {
    std::vector<std::string> modules;
    for (const auto* cc : in.cached)
      modules.insert(modules.end(), cc->importableModules.begin(), cc->importableModules.end());
    return filterTextCandidates(
        modules, qualifierPrefix, qualifiedPrefix, cap,
        [&](const std::string& m) { return Logic::importModuleItem(qualifierPrefix, m); });
  }
  if (Logic::isPragmaLine(line)) return {};
  return generalAnswer(in);
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Answer
