// The pure building blocks of the completion computation: the prefix at the
// cursor, the cursor context's text form, the candidates of a module's own
// declarations, the construction and rendering of completion items, the
// duplicate removal, the merge by score and the final order.
//
// Snippets: every candidate's insert text is LSP snippet syntax. Name text in
// it has "\", "$" and "}" escaped (an operator such as \\ would otherwise
// lose a backslash on insertion), and operator names in record snippets are
// written in prefix form, so that accepting a snippet inserts Haskell.
//
// Thread-safety: pure functions; renderCandidates works in parallel inside
// and joins before it returns.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Types.hpp"
#include "Ruvudizaraz/ODU/Types/Exports.hpp"
#include "Text/Fuzzy/Parallel.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/Syntax.hpp"
#include "lsp/ProtocolCapabilities.hpp"
#include "lsp/VFS.hpp"
#include "vesk-plugin-api/PluginId.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::Completions::Logic {

using namespace Completions::Types;
using Text::Fuzzy::Parallel::Scored;

// ---------------------------------------------------------------------------
// Cursor context and prefix

struct TypeContext {
  friend bool operator==(const TypeContext&, const TypeContext&) = default;
};
struct ValueContext {
  friend bool operator==(const ValueContext&, const ValueContext&) = default;
};
struct ModuleContext {
  std::string moduleName;
  friend bool operator==(const ModuleContext&, const ModuleContext&) = default;
};
struct ImportContext {
  std::string moduleName;
  friend bool operator==(const ImportContext&, const ImportContext&) = default;
};
struct ImportListContext {
  std::string moduleName;
  friend bool operator==(const ImportListContext&, const ImportListContext&) = default;
};
struct ImportHidingContext {
  std::string moduleName;
  friend bool operator==(const ImportHidingContext&, const ImportHidingContext&) = default;
};
struct ExportContext {
  friend bool operator==(const ExportContext&, const ExportContext&) = default;
};
using Context = std::variant<TypeContext, ValueContext, ModuleContext, ImportContext,
                             ImportListContext, ImportHidingContext, ExportContext>;
std::string showContext(const Context& c, int prec = 0);
std::string showContexts(const std::vector<Context>& cs);

// The cursor line, the qualifier and the identifier fragment before the
// cursor. The cursor's character counts UTF-16 units, as every protocol
// position does.
PosPrefixInfo getCompletionPrefix(const lsp::Position& pos, const lsp::VirtualFile& file);
PosPrefixInfo getCompletionPrefix(const lsp::Position& pos, const lsp::Rope& text);

// Line recognition on the cursor line.
bool isImportLine(std::string_view line);  // begins "import "
bool isPragmaLine(std::string_view line);  // begins "{-# "
bool hasImportList(std::string_view line); // contains "("

// ---------------------------------------------------------------------------
// Snippet text

// Name text made literal inside a snippet: "\", "$" and "}" escaped.
std::string escapeSnippetText(std::string_view text);

// ---------------------------------------------------------------------------
// Item construction

CompletionItemKind kindOfName(const ghc::OccName& occ);

lsp::CompletionItem renderCompletionItem(const std::optional<vesk::plugin::PluginId>& plugin,
                                         const lsp::Uri& doc, const CompItem& c);
lsp::Command extendImportCommand(const vesk::plugin::PluginId& plugin, const ExtendImport& e);

using ItemTransform = std::function<lsp::CompletionItem(lsp::CompletionItem)>;
ItemTransform snippetGate(const lsp::ClientCapabilities& caps, const CompletionsConfig& config);
// The decision snippetGate applies: snippets are kept when the setting is on
// and the client reads them.
bool keepsSnippets(const lsp::ClientCapabilities& caps, const CompletionsConfig& config);
lsp::CompletionItem dropSnippet(lsp::CompletionItem item);

lsp::CompletionItem keywordItem(const std::string& label);
Scored<std::pair<bool, lsp::CompletionItem>> moduleItem(const Scored<std::string>& s);

// The answering computation knows the three builders above by these names.
inline constexpr auto& renderCompItem = renderCompletionItem;
inline constexpr auto& snippetPolicy = snippetGate;
inline constexpr auto& importEditCommand = extendImportCommand;

// A name the module on an import line exports: kind Function whatever the
// name is, the module as it was read from the line as detail.
lsp::CompletionItem exportedNameItem(const std::string& moduleName, const std::string& name);
// A module name on an import line, labelled without the qualifier typed
// before it ("Map" for "Data.Map" after "Data."), the whole name as detail.
lsp::CompletionItem importModuleItem(const std::string& qualifierPrefix,
                                     const std::string& moduleName);

CompItem fromIdentInfo(const lsp::Uri& doc, const ODU::Types::IdentInfo& i,
                       const std::optional<std::string>& qualifier);
// The `isTypeCompl` of that candidate, without making it.
bool isTypeIdent(const ODU::Types::IdentInfo& i);

// A record-construction snippet "K {f1=${1:_f1}, ...}"; an operator label f
// gives "(f)=${i:_}", an operator constructor is written in parentheses.
CompItem recordSnippetItem(const lsp::Uri& doc, const std::optional<std::string>& parent,
                           const std::string& constructor, const std::vector<std::string>& fields,
                           const Provenance& provenance, const ghc::ImportDecl* import);

// The qualifier of a qualified import (its alias, else its module); none
// for an unqualified import.
std::optional<std::string> qualifiedImportName(const ghc::ImportDecl& d);
// The alias, else the module name.
std::string importQualifier(const ghc::ImportDecl& d);

// A type as written, blanks folded, the comments of `comments` that lie in
// it dropped (pragmas such as UNPACK stay).
std::string renderForSnippet(const ghc::TypeNode& t, const std::vector<ghc::Comment>& comments);
std::string renderForSnippet(const ghc::LocatedName& n);

// The first generated-name prefix the name begins with removed, then the
// text before the first ":"; a name without such a prefix unchanged.
std::string stripGeneratedPrefix(std::string_view name);

// ---------------------------------------------------------------------------
// Helpers of the completion computation

template <class T>
std::optional<T> firstPresent(std::optional<T> start, const std::vector<std::optional<T>>& xs) {
  if (start) return start;
  for (const auto& x : xs)
    if (x) return x;
  return std::nullopt;
}
template <class T> std::vector<T> concatLists(const std::vector<std::vector<T>>& xss) {
  std::vector<T> out;
  for (const auto& xs : xss)
    out.insert(out.end(), xs.begin(), xs.end());
  return out;
}
// start plus the number of maximal runs of non-white-space characters.
std::size_t wordCount(std::size_t start, std::string_view s);
template <class Container>
std::vector<std::string> moduleKeyNames(const Container& c, std::vector<std::string> rest) {
  std::vector<std::string> out;
  for (const auto& entry : c) {
    if constexpr (requires { entry.first; })
      out.push_back(entry.first.moduleNameFS.str());
    else
      out.push_back(entry.moduleNameFS.str());
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}
std::string nameText(const ghc::FastString& s);
std::string moduleNameText(const ghc::ModuleName& m);
// Imports by their span in `file`; of two with one span the later is kept.
std::map<ghc::RealSrcSpan, ghc::ImportDecl>
importSpanMap(const ghc::FastString& file, const std::vector<ghc::ImportDecl>& imports);
// Later pairs win.
template <class V>
std::map<std::string, V> textMapFromList(const std::vector<std::pair<std::string, V>>& pairs) {
  std::map<std::string, V> m;
  for (const auto& [k, v] : pairs)
    m.insert_or_assign(k, v);
  return m;
}
// Equal keys append their lists, the later pair's list first.
template <class V>
std::map<std::string, std::vector<V>>
textMapFromListAppend(const std::vector<std::pair<std::string, std::vector<V>>>& pairs) {
  std::map<std::string, std::vector<V>> m;
  for (const auto& [k, v] : pairs) {
    auto& into = m[k];
    into.insert(into.begin(), v.begin(), v.end());
  }
  return m;
}

// The record fields of the types of an AST node after a dot, each as
// (True, candidate). fieldLabelsOf gives a type constructor's field labels
// in the constructor's own order (none for a type without fields).
std::vector<std::pair<bool, CompItem>> recordFieldCandidates(
    const ghc::HieAST& node, const std::vector<ghc::HieTypeFlat>& types,
    const std::function<std::vector<std::string>(const ghc::Name&)>& fieldLabelsOf);

// ---------------------------------------------------------------------------
// Local completions

// The candidates of the module's own top-level declarations, in declaration
// order, as a value with only unqualCompls filled. Spans name the summary's
// source file; texts are interned into `interner`.
CachedCompletions localCompletionsForParsedModule(ghc::Interner& interner, const lsp::Uri& doc,
                                                  const Core::ParsedModule& pm);

// ---------------------------------------------------------------------------
// Duplicates, merge and order

using Candidate = std::pair<bool, CompItem>;

// Whether x (a new candidate) duplicates y (a kept one): same label and
// kind, and y is local or has the same provenance text and insert text.
bool isDuplicateOf(const CompItem& x, const CompItem& y);
// First occurrences kept: an item is dropped when a kept item duplicates it
// by isDuplicateOf. Candidates are grouped by (label, kind), so each costs a
// map lookup and a walk of its group. keptCandidates gives the positions of
// the kept ones in xs, ascending, for callers that render in place.
std::vector<std::size_t> keptCandidates(const std::vector<Scored<Candidate>>& xs);
std::vector<Scored<Candidate>> dedupCandidates(std::vector<Scored<Candidate>> xs);

// The text a local candidate's provenance counts as in the duplicate test.
std::string provenanceText(const Provenance& p);

template <class T> Scored<std::pair<bool, T>> tagWithFalse(Scored<T> s) {
  return {s.score, {false, std::move(s.original)}};
}
template <class T> Scored<T> dropFlag(Scored<std::pair<bool, T>> s) {
  return {s.score, std::move(s.original.second)};
}

// One list in descending score from lists each in descending score; ties
// favour the earlier list; merged pairwise, round after round.
template <class T> std::vector<Scored<T>> mergeByScore(std::vector<std::vector<Scored<T>>> lists) {
  if (lists.empty()) return {};
  while (lists.size() > 1) {
    std::vector<std::vector<Scored<T>>> next;
    for (std::size_t i = 0; i + 1 < lists.size(); i += 2) {
      auto& a = lists[i];
      auto& b = lists[i + 1];
      // An empty side leaves the other list as it is: no item is moved.
      if (a.empty() || b.empty()) {
        next.push_back(std::move(a.empty() ? b : a));
        continue;
      }
      std::vector<Scored<T>> m;
      m.reserve(a.size() + b.size());
      std::size_t x = 0, y = 0;
      while (x < a.size() && y < b.size()) {
        if (b[y].score > a[x].score)
          m.push_back(std::move(b[y++]));
        else
          m.push_back(std::move(a[x++]));
      }
      for (; x < a.size(); ++x)
        m.push_back(std::move(a[x]));
      for (; y < b.size(); ++y)
        m.push_back(std::move(b[y]));
      next.push_back(std::move(m));
    }
    if (lists.size() % 2 == 1) next.push_back(std::move(lists.back()));
    lists = std::move(next);
  }
  return std::move(lists.front());
}

using RenderedPair = Scored<std::pair<bool, lsp::CompletionItem>>;
// The candidates of xs at the positions `at` rendered by renderCompletionItem,
// their snippets dropped as dropSnippet does unless `snippets`, in the order
// of `at`. Each item is written once, in its own slot; long lists in
// parallel chunks, so the answer does not depend on the schedule.
std::vector<RenderedPair> renderCandidates(const std::optional<vesk::plugin::PluginId>& plugin,
                                           const lsp::Uri& doc,
                                           const std::vector<Scored<Candidate>>& xs,
                                           const std::vector<std::size_t>& at, bool snippets);
// Qualified first, then higher score, typed before untyped, label, detail.
std::weak_ordering completionOrder(const RenderedPair& a, const RenderedPair& b);
// Stable sort by completionOrder.
void sortCompletions(std::vector<RenderedPair>& items);

// Where one item of an answer comes from: item `at` of rendered list
// `list`, or for kCandidateList the candidate at `at`.
inline constexpr std::uint32_t kCandidateList = UINT32_MAX;
struct AnswerSlot {
  std::uint32_t list = kCandidateList;
  std::uint32_t at = 0;
  friend bool operator==(const AnswerSlot&, const AnswerSlot&) = default;
};
// The order of the answer made of the rendered lists and, as the last list,
// the candidates of xs at `kept` (ascending): mergeByScore over the lists,
// then the stable sort by completionOrder, decided on the candidates
// themselves, before any of them is rendered.
std::vector<AnswerSlot> answerOrder(const std::vector<std::vector<RenderedPair>>& rendered,
                                    const std::vector<Scored<Candidate>>& xs,
                                    const std::vector<std::size_t>& kept);
// The items of `order`, their flags dropped: rendered items moved out of
// their lists, candidates rendered as renderCandidates does, each straight
// into its final slot.
std::vector<Scored<lsp::CompletionItem>>
renderAnswer(const std::optional<vesk::plugin::PluginId>& plugin, const lsp::Uri& doc,
             std::vector<std::vector<RenderedPair>> rendered,
             const std::vector<Scored<Candidate>>& xs, const std::vector<AnswerSlot>& order,
             bool snippets);
// The end of the completion computation: xs without duplicates
// (keptCandidates), rendered, merged after the rendered lists by score,
// sorted by completionOrder, flags dropped.
std::vector<Scored<lsp::CompletionItem>>
completionAnswer(const std::optional<vesk::plugin::PluginId>& plugin, const lsp::Uri& doc,
                 std::vector<std::vector<RenderedPair>> rendered,
                 const std::vector<Scored<Candidate>>& xs, bool snippets);

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Logic
