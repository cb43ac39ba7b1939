// Prefix, item construction, the candidates of a module's own
// declarations, duplicate removal and ordering of completions.
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"

#include "Ruvudizaraz/ODU/Core/CoreFile.hpp"
#include "Ruvudizaraz/ODU/GHC/SourceRanges.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/Positions.hpp"
#include "ghc/PprType.hpp"
#include "pretty/Show.hpp"
#include "pretty/Utf8.hpp"
#include "vesk-plugin-api/CommandId.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::Logic {
namespace {

char32_t decodeAt(std::string_view s, std::size_t& i) {
  return pretty::decodeUtf8At(s, i);
}

// Haskell's isSpace: the ASCII blanks, no-break space and the space
// separators; not the line and paragraph separators.
bool isHsSpace(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0) return true;
  return c > 0xFF && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isHsAlphaNum(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
  case U_DECIMAL_DIGIT_NUMBER:
  case U_LETTER_NUMBER:
  case U_OTHER_NUMBER:
    return true;
  default:
    return false;
  }
}

char32_t firstCodePoint(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : decodeAt(s, i);
}

// A name written with symbols (an operator), not starting with a letter or "_".
bool isOperatorText(std::string_view s) {
  if (s.empty()) return false;
  char32_t c = firstCodePoint(s);
  return c != '_' && !u_isalpha(static_cast<UChar32>(c));
}

// What a candidate's insert text is made of: escaped name text, and a name
// in prefix form when it is an operator.
std::string prefixFormSnippet(std::string_view name) {
  std::string e = escapeSnippetText(name);
  return isOperatorText(name) ? "(" + e + ")" : e;
}

constexpr std::string_view kDetailType = ":: ";
constexpr std::string_view kDetailModule = "from ";

// A candidate's detail as its head (":: ", "from ") and body: the type
// when known, else the module it comes from; an empty head when it has
// none. The order of an answer is decided on these parts before the items
// are rendered, so both read them here.
std::pair<std::string_view, std::string_view> detailParts(const CompItem& c) {
  if (c.typeText && !c.typeText->empty()) return {kDetailType, *c.typeText};
  if (const auto* i = std::get_if<ImportedFrom>(&c.provenance)) return {kDetailModule, i->text};
  if (const auto* d = std::get_if<DefinedIn>(&c.provenance)) return {kDetailModule, d->text};
  return {};
}

// The texts joined into one string allocated once at its final size: an
// answer renders thousands of items, each with these texts.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (auto p : parts)
    n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts)
    out.append(p);
  return out;
}

std::string documentationLine(const Provenance& p) {
  if (const auto* i = std::get_if<ImportedFrom>(&p))
    return concat({"*Imported from '", i->text, "'*\n"});
  if (const auto* d = std::get_if<DefinedIn>(&p)) return concat({"*Defined in '", d->text, "'*\n"});
  const auto& s = std::get<Local>(p).span;
  constexpr std::string_view before = "*Defined at ", after = " in this module*\n";
  if (const auto* r = std::get_if<ghc::RealSrcSpan>(&s)) {
    const std::string line = std::to_string(r->srcSpanStartLine);
    const std::string column = std::to_string(r->srcSpanStartCol);
    return concat({before, "line ", line, ", column ", column, after});
  }
  return concat({before, ghc::unhelpfulSpanText(std::get<ghc::UnhelpfulSpan>(s)), after});
}

} // namespace

// ---------------------------------------------------------------------------
// Context

std::string showContext(const Context& c, int prec) {
  static constexpr const char* names[] = {
      "TypeContext",       "ValueContext",        "ModuleContext", "ImportContext",
      "ImportListContext", "ImportHidingContext", "ExportContext"};
  const char* name = names[c.index()];
  return std::visit(
      [&](const auto& v) -> std::string {
        if constexpr (requires { v.moduleName; })
          return pretty::showConstructor(name, {pretty::showString(v.moduleName)}, prec);
        else
          return name;
      },
      c);
}

std::string showContexts(const std::vector<Context>& cs) {
  std::vector<std::string> items;
  for (const auto& c : cs)
    items.push_back(showContext(c));
  return pretty::showList(items);
}

// ---------------------------------------------------------------------------
// Prefix

PosPrefixInfo getCompletionPrefix(const lsp::Position& pos, const lsp::VirtualFile& file) {
  return getCompletionPrefix(pos, file.text);
}

PosPrefixInfo getCompletionPrefix(const lsp::Position& pos, const lsp::Rope& text) {
  PosPrefixInfo empty{"", "", "", pos};
  if (pos.line >= text.lineCount()) return empty;
  std::string line = text.line(pos.line);
  // Protocol characters are UTF-16 units; a cut inside a surrogate pair
  // leaves that character out.
  std::string_view before(line.data(), ghc::utf16ToByteOffset(line, pos.character));

  std::string_view word;
  if (!before.empty() && before.back() != ' ') {
    // The last maximal run of non-blank characters.
    std::size_t i = 0, start = 0, end = 0;
    bool inWord = false, any = false;
    while (i < before.size()) {
      std::size_t at = i;
      char32_t c = decodeAt(before, i);
      if (isHsSpace(c)) {
        if (inWord) end = at;
        inWord = false;
      } else {
        if (!inWord) start = at;
        inWord = true;
        any = true;
      }
    }
    if (!any) return empty;
    if (inWord) end = before.size();
    word = before.substr(start, end - start);
  }

  // The identifier tail: a backward scan over letters, numbers, ".", "_", "'".
  std::size_t tailStart = word.size();
  {
    std::size_t i = 0;
    std::size_t lastBad = std::string_view::npos;
    while (i < word.size()) {
      char32_t c = decodeAt(word, i);
      if (!(c == '.' || c == '_' || c == '\'' || isHsAlphaNum(c))) lastBad = i;
    }
    tailStart = lastBad == std::string_view::npos ? 0 : lastBad;
  }
  std::string_view tail = word.substr(tailStart);

  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t dot = tail.find('.', from);
    if (dot == std::string_view::npos) {
      parts.push_back(tail.substr(from));
      break;
    }
    parts.push_back(tail.substr(from, dot - from));
    from = dot + 1;
  }
  std::string scope;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k].empty()) continue;
    if (!scope.empty()) scope += '.';
    scope += parts[k];
  }
  return PosPrefixInfo{line, scope, std::string(parts.back()), pos};
}

bool isImportLine(std::string_view line) {
  return line.starts_with("import ");
}
bool isPragmaLine(std::string_view line) {
  return line.starts_with("{-# ");
}
bool hasImportList(std::string_view line) {
  return line.find('(') != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Snippets and items

std::string escapeSnippetText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '$' || c == '}') out += '\\';
    out += c;
  }
  return out;
}

CompletionItemKind kindOfName(const ghc::OccName& occ) {
  switch (occ.occNameSpace) {
  case ghc::NameSpace::DataName:
    return CompletionItemKind::Constructor;
  case ghc::NameSpace::TcClsName:
    return CompletionItemKind::Struct;
  case ghc::NameSpace::TvName:
    return CompletionItemKind::Variable;
  case ghc::NameSpace::VarName:
    break;
  }
  std::string_view t = occ.occNameFS.view();
  if (!t.empty() && u_isUUppercase(static_cast<UChar32>(firstCodePoint(t))))
    return CompletionItemKind::Constructor;
  return CompletionItemKind::Function;
}

lsp::Command extendImportCommand(const vesk::plugin::PluginId& plugin, const ExtendImport& e) {
  // The server advertises its command ids under its own process id.
  std::string pid = std::to_string(::getpid());
  return lsp::Command{"extend import", vesk::plugin::mkLspCmdId(pid, plugin, extendImportCommandId),
                      std::vector<nlohmann::json>{toJSON(e)}};
}

namespace {

void dropSnippetInPlace(lsp::CompletionItem& item) {
  item.insertTextFormat = lsp::InsertTextFormat::PlainText;
  item.insertText.reset();
}

// Fills a default item, its snippet dropped unless `snippets`: the lists of
// items are made in place, each large item written once where it stays.
void renderInto(lsp::CompletionItem& item, const std::optional<vesk::plugin::PluginId>& plugin,
                const lsp::Uri& doc, const CompItem& c, bool snippets) {
  item.label = c.label;
  item.kind = c.compKind;
  if (auto [head, body] = detailParts(c); !head.empty()) item.detail = concat({head, body});
  item.documentation =
      lsp::MarkupContent{lsp::MarkupKind::Markdown, documentationLine(c.provenance)};
  if (!c.isInfix) {
    item.insertText = c.insertText;
    item.insertTextFormat = lsp::InsertTextFormat::Snippet;
  } else {
    item.insertTextFormat = lsp::InsertTextFormat::PlainText;
  }
  if (plugin && c.additionalTextEdits)
    item.command = extendImportCommand(*plugin, *c.additionalTextEdits);
  if (c.nameDetails)
    item.data = toJSON(CompletionResolveData{doc, !c.typeText.has_value(), *c.nameDetails});
  if (!snippets) dropSnippetInPlace(item);
}

} // namespace

lsp::CompletionItem renderCompletionItem(const std::optional<vesk::plugin::PluginId>& plugin,
                                         const lsp::Uri& doc, const CompItem& c) {
  lsp::CompletionItem item;
  renderInto(item, plugin, doc, c, true);
  return item;
}

lsp::CompletionItem dropSnippet(lsp::CompletionItem item) {
  dropSnippetInPlace(item);
  return item;
}

bool keepsSnippets(const lsp::ClientCapabilities& caps, const CompletionsConfig& config) {
  return config.enableSnippets && lsp::supportsSnippets(caps);
}

ItemTransform snippetGate(const lsp::ClientCapabilities& caps, const CompletionsConfig& config) {
  if (keepsSnippets(caps, config)) return [](lsp::CompletionItem i) { return i; };
  return dropSnippet;
}

lsp::CompletionItem keywordItem(const std::string& label) {
  lsp::CompletionItem item;
  item.label = label;
  item.kind = CompletionItemKind::Keyword;
  return item;
}

lsp::CompletionItem exportedNameItem(const std::string& moduleName, const std::string& name) {
  lsp::CompletionItem item;
  item.label = name;
  item.kind = CompletionItemKind::Function;
  item.detail = moduleName;
  return item;
}

lsp::CompletionItem importModuleItem(const std::string& qualifierPrefix,
                                     const std::string& moduleName) {
  lsp::CompletionItem item;
  if (moduleName.starts_with(qualifierPrefix))
    item.label = moduleName.substr(qualifierPrefix.size());
  item.kind = CompletionItemKind::Module;
  item.detail = moduleName;
  return item;
}

Scored<std::pair<bool, lsp::CompletionItem>> moduleItem(const Scored<std::string>& s) {
  lsp::CompletionItem item;
  item.label = s.original;
  item.kind = CompletionItemKind::Module;
  return {s.score, {false, std::move(item)}};
}

CompItem fromIdentInfo(const lsp::Uri& doc, const ODU::Types::IdentInfo& i,
                       const std::optional<std::string>& qualifier) {
  std::string r = ODU::Types::rendered(i);
  std::string m = ODU::Types::moduleNameText(i);
  CompItem c;
  c.compKind = kindOfName(i.name);
  c.insertText = escapeSnippetText(r);
  c.provenance = DefinedIn{m};
  c.label = r;
  c.isTypeCompl = isTypeIdent(i);
  std::optional<std::string> parent;
  if (i.parent) parent = ODU::Types::occNameText(*i.parent);
  c.additionalTextEdits = ExtendImport{doc, r, parent, m, qualifier};
  return c;
}

bool isTypeIdent(const ODU::Types::IdentInfo& i) {
  std::string_view r = i.name.occNameFS.view();
  return !ODU::Types::isDatacon(i) && !r.empty() &&
         u_isUUppercase(static_cast<UChar32>(firstCodePoint(r)));
}

CompItem recordSnippetItem(const lsp::Uri& doc, const std::optional<std::string>& parent,
                           const std::string& constructor, const std::vector<std::string>& fields,
                           const Provenance& provenance, const ghc::ImportDecl* import) {
  std::string text = prefixFormSnippet(constructor) + " {";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    const std::string& f = fields[i];
    std::string n = std::to_string(i + 1);
    // "_<+>" is no Haskell name: an operator's placeholder is a bare hole.
    std::string hole = isOperatorText(f) ? "_" : "_" + escapeSnippetText(f);
    text += prefixFormSnippet(f) + "=${" + n + ":" + hole + "}";
  }
  text += "}";
  CompItem c;
  c.compKind = CompletionItemKind::Snippet;
  c.insertText = std::move(text);
  c.provenance = provenance;
  c.label = constructor;
  // Only the module's own constructors hide same-named candidates: two
  // imports' constructors of one name each keep their snippet.
  c.isLocalCompletion = !std::holds_alternative<ImportedFrom>(provenance);
  if (import)
    c.additionalTextEdits = ExtendImport{doc, constructor, parent, import->moduleName.text,
                                         qualifiedImportName(*import)};
  return c;
}

std::optional<std::string> qualifiedImportName(const ghc::ImportDecl& d) {
  if (d.qualified == ghc::ImportQualified::NotQualified) return std::nullopt;
  return importQualifier(d);
}

std::string importQualifier(const ghc::ImportDecl& d) {
  return d.alias ? d.alias->text : d.moduleName.text;
}

std::string renderForSnippet(const ghc::LocatedName& n) {
  return n.text;
}

std::string renderForSnippet(const ghc::TypeNode& t, const std::vector<ghc::Comment>& comments) {
  // The node's text is its folded source; each comment inside the span
  // appears in it, folded the same way and in order, and is cut out.
  std::string text = t.text;
  std::size_t from = 0;
  auto fold = [](std::string_view s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        blank = true;
        continue;
      }
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out += c;
    }
    return out;
  };
  bool cut = false;
  // The parse lists comments by start: only those from the node's start on
  // are looked at, not every comment of the module for every type.
  auto first = std::lower_bound(
      comments.begin(), comments.end(), t.span.startByte,
      [](const ghc::Comment& c, std::uint32_t at) { return c.span.startByte < at; });
  for (auto it = first; it != comments.end() && it->span.startByte < t.span.endByte; ++it) {
    const auto& c = *it;
    if (c.kind == ghc::CommentKind::Pragma) continue;
    if (c.span.endByte > t.span.endByte) continue;
    std::string f = fold(c.text);
    if (f.empty()) continue;
    std::size_t at = text.find(f, from);
    if (at == std::string::npos) continue;
    text.replace(at, f.size(), " ");
    from = at + 1;
    cut = true;
  }
  return cut ? fold(text) : text;
}

std::string stripGeneratedPrefix(std::string_view name) {
  // Only a generated name keeps a suffix after ':' ("$sel:field:Con"); an
  // operator such as ".:" or ":|" is a name of its own.
  for (std::string_view p : Core::occNamePrefixes) {
    if (name.starts_with(p)) {
      name.remove_prefix(p.size());
      return std::string(name.substr(0, name.find(':')));
    }
  }
  return std::string(name);
}

std::size_t wordCount(std::size_t start, std::string_view s) {
  std::size_t i = 0;
  bool inWord = false;
  while (i < s.size()) {
    bool space = isHsSpace(decodeAt(s, i));
    if (!space && !inWord) ++start;
    inWord = !space;
  }
  return start;
}

std::string nameText(const ghc::FastString& s) {
  return s.str();
}

std::string moduleNameText(const ghc::ModuleName& m) {
  return m.moduleNameFS.str();
}

std::map<ghc::RealSrcSpan, ghc::ImportDecl>
importSpanMap(const ghc::FastString& file, const std::vector<ghc::ImportDecl>& imports) {
  std::map<ghc::RealSrcSpan, ghc::ImportDecl> m;
  for (const auto& d : imports) {
    ghc::RealSrcSpan s{file, d.span.startLine, d.span.startCol, d.span.endLine, d.span.endCol};
    m.insert_or_assign(s, d);
  }
  return m;
}

std::vector<std::pair<bool, CompItem>> recordFieldCandidates(
    const ghc::HieAST& node, const std::vector<ghc::HieTypeFlat>& types,
    const std::function<std::vector<std::string>(const ghc::Name&)>& fieldLabelsOf) {
  std::vector<std::pair<bool, CompItem>> out;
  ghc::NodeInfo info = ghc::nodeInfoPrime(node);
  for (ghc::TypeIndex t : info.nodeType) {
    if (t < 0 || static_cast<std::size_t>(t) >= types.size()) continue;
    const auto* app = std::get_if<ghc::HTyConApp>(&types[t]);
    if (!app) continue;
    const ghc::Name& tc = app->tyCon.ifaceTyConName;
    std::vector<std::string> labels = fieldLabelsOf(tc);
    if (labels.empty()) continue;
    std::string owner = ghc::printOutputable(tc);
    for (const auto& l : labels) {
      CompItem c;
      c.compKind = CompletionItemKind::Field;
      c.insertText = escapeSnippetText(l);
      c.provenance = DefinedIn{owner};
      c.label = l;
      out.emplace_back(true, std::move(c));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Duplicates and order

namespace {

std::string_view provenanceView(const Provenance& p) {
  if (const auto* i = std::get_if<ImportedFrom>(&p)) return i->text;
  if (const auto* d = std::get_if<DefinedIn>(&p)) return d->text;
  return "local";
}

// Lists shorter than this are done on the calling thread, and longer ones
// are split no finer: a task costs more than rendering or moving a few
// hundred items.
constexpr std::size_t kParallelGrain = 512;

// f(i) for every i below n, in parallel chunks for long ranges.
template <class F> void forEachIndex(std::size_t n, const F& f) {
  if (n < 2 * kParallelGrain) {
    for (std::size_t i = 0; i < n; ++i)
      f(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kParallelGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        f(i);
                    });
}

// The first eight bytes of a label as a number that orders like the bytes
// (shorter labels padded with zero bytes, which sort first as they do in a
// byte comparison): most label comparisons end here, without reading the
// label itself.
std::uint64_t labelPrefix(std::string_view s) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v = (v << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return v;
}

// a1 a2 against b1 b2, each pair compared as if joined: a candidate's
// detail is decided before it is rendered, as its head (":: ", "from ") and
// its body.
int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1,
                  std::string_view b2) {
  for (;;) {
    if (a1.empty()) std::swap(a1, a2);
    if (b1.empty()) std::swap(b1, b2);
    if (a1.empty() || b1.empty()) return static_cast<int>(!a1.empty()) - (!b1.empty());
    const std::size_t n = std::min(a1.size(), b1.size());
    if (int c = a1.substr(0, n).compare(b1.substr(0, n)); c != 0) return c;
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
}

// What completionOrder reads of one item, compact: orders are decided on
// these, and large items are moved (or rendered) once, into their final
// slot. `at` is the item's position before sorting, the last key, which
// makes the sort stable.
struct OrderKey {
  bool qualified;
  bool typed;
  bool hasDetail;
  long score;
  std::uint64_t prefix;
  std::string_view label;
  std::string_view detailHead;
  std::string_view detailBody;
  std::uint32_t at;
  AnswerSlot slot;
};

OrderKey keyOf(const RenderedPair& r, std::uint32_t at, AnswerSlot slot) {
  const auto& d = r.original.second.detail;
  const std::string& label = r.original.second.label;
  return {r.original.first,
          d && d->starts_with(":"),
          d.has_value(),
          r.score,
          labelPrefix(label),
          label,
          {},
          d ? std::string_view(*d) : std::string_view(),
          at,
          slot};
}

bool keyBefore(const OrderKey& a, const OrderKey& b) {
  if (a.qualified != b.qualified) return a.qualified;
  if (a.score != b.score) return a.score > b.score;
  if (a.typed != b.typed) return a.typed;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  // Equal first eight bytes: a label of eight bytes or fewer is a prefix of
  // the other, and the rest is read only when both are longer.
  if (std::min(a.label.size(), b.label.size()) <= 8) {
    if (a.label.size() != b.label.size()) return a.label.size() < b.label.size();
  } else if (int c = a.label.substr(8).compare(b.label.substr(8)); c != 0) {
    return c < 0;
  }
  if (a.hasDetail != b.hasDetail) return !a.hasDetail;
  if (a.hasDetail)
    if (int c = compareJoined(a.detailHead, a.detailBody, b.detailHead, b.detailBody); c != 0)
      return c < 0;
  return a.at < b.at;
}

// Texts compared for equality by their length and first eight bytes (their
// labelPrefix) first: the bytes past them, in the candidate, are read only
// for long texts.
bool sameText(std::string_view a, std::uint64_t aPrefix, std::string_view b,
              std::uint64_t bPrefix) {
  return a.size() == b.size() && aPrefix == bPrefix &&
         (a.size() <= 8 || a.substr(8) == b.substr(8));
}

struct KnownText {
  std::string_view text;
  std::uint64_t prefix;
  explicit KnownText(std::string_view t = {}) : text(t), prefix(labelPrefix(t)) {}
  friend bool operator==(const KnownText& a, const KnownText& b) {
    return sameText(a.text, a.prefix, b.text, b.prefix);
  }
};

// What the duplicate test and the order read of one candidate. Candidates
// are large and far apart: they are read once, in parallel, and the
// sequential walks that follow stay within these.
struct CandidateFacts {
  OrderKey key; // of the item renderInto makes of the candidate
  std::size_t hash;
  KnownText insertText;
  KnownText provenance;
  CompletionItemKind kind;
  bool local;
};

std::vector<CandidateFacts> factsOf(const std::vector<Scored<Candidate>>& xs) {
  std::vector<CandidateFacts> facts(xs.size());
  forEachIndex(xs.size(), [&](std::size_t i) {
    const auto& s = xs[i];
    const CompItem& c = s.original.second;
    const auto [head, body] = detailParts(c);
    const auto at = static_cast<std::uint32_t>(i);
    facts[i] = {{s.original.first, head.starts_with(":"), !head.empty(), s.score,
                 labelPrefix(c.label), c.label, head, body, at, AnswerSlot{kCandidateList, at}},
                std::hash<std::string_view>{}(c.label),
                KnownText(c.insertText),
                KnownText(provenanceView(c.provenance)),
                c.compKind,
                c.isLocalCompletion};
  });
  return facts;
}

std::vector<std::size_t> keptOf(const std::vector<CandidateFacts>& facts) {
  // Kept candidates grouped by (label, kind): only a member of x's group can
  // duplicate it. A group holds at most one kept local candidate (a second
  // would be dropped by the first), so the walk is short. The groups are an
  // open-addressed table of each group's first kept member and its hash, the
  // members chained through `next`: no allocation per candidate or group,
  // and a probe past another group reads nothing but the table.
  constexpr std::uint32_t none = UINT32_MAX;
  struct Group {
    std::uint32_t first = none;
    std::uint32_t hash = 0;
  };
  std::size_t slots = 16;
  while (slots < 2 * facts.size())
    slots *= 2;
  std::vector<Group> groups(slots);
  std::vector<std::uint32_t> next(facts.size(), none);
  std::vector<std::size_t> kept;
  kept.reserve(facts.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const CandidateFacts& f = facts[i];
    const auto tag = static_cast<std::uint32_t>(f.hash >> 32);
    std::size_t slot = f.hash & (slots - 1);
    // Probe to this group's slot or an empty one.
    for (;;) {
      const Group& g = groups[slot];
      if (g.first == none) break;
      if (g.hash == tag) {
        const CandidateFacts& h = facts[g.first];
        if (h.hash == f.hash && h.kind == f.kind &&
            sameText(h.key.label, h.key.prefix, f.key.label, f.key.prefix))
          break;
      }
      slot = (slot + 1) & (slots - 1);
    }
    bool dup = false;
    std::uint32_t last = none;
    for (std::uint32_t k = groups[slot].first; k != none; last = k, k = next[k]) {
      // isDuplicateOf, the group known.
      const CandidateFacts& y = facts[k];
      if (y.local || (f.provenance == y.provenance && f.insertText == y.insertText)) {
        dup = true;
        break;
      }
    }
    if (dup) continue;
    const auto at = static_cast<std::uint32_t>(i);
    if (last == none)
      groups[slot] = {at, tag};
    else
      next[last] = at;
    kept.push_back(i);
  }
  return kept;
}

std::vector<AnswerSlot> orderOf(const std::vector<std::vector<RenderedPair>>& rendered,
                                const std::vector<CandidateFacts>& facts,
                                const std::vector<std::size_t>& kept) {
  // The merge by score only decides the order of items the sort finds
  // equal, so it is run on the slots alone, then the sort on their keys.
  std::vector<std::vector<Scored<AnswerSlot>>> lists;
  lists.reserve(rendered.size() + 1);
  for (std::size_t l = 0; l < rendered.size(); ++l) {
    auto& slots = lists.emplace_back();
    slots.reserve(rendered[l].size());
    for (std::size_t i = 0; i < rendered[l].size(); ++i)
      slots.push_back(
          {rendered[l][i].score, {static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(i)}});
  }
  auto& candidates = lists.emplace_back();
  candidates.reserve(kept.size());
  for (std::size_t i : kept)
    candidates.push_back({facts[i].key.score, facts[i].key.slot});
  std::vector<Scored<AnswerSlot>> merged = mergeByScore(std::move(lists));

  std::vector<OrderKey> keys;
  keys.reserve(merged.size());
  for (std::size_t j = 0; j < merged.size(); ++j) {
    const AnswerSlot s = merged[j].original;
    const auto at = static_cast<std::uint32_t>(j);
    if (s.list == kCandidateList) {
      keys.push_back(facts[s.at].key);
      keys.back().at = at;
    } else {
      keys.push_back(keyOf(rendered[s.list][s.at], at, s));
    }
  }
  std::sort(keys.begin(), keys.end(), keyBefore);
  std::vector<AnswerSlot> order;
  order.reserve(keys.size());
  for (const auto& k : keys)
    order.push_back(k.slot);
  return order;
}

} // namespace

std::string provenanceText(const Provenance& p) {
  return std::string(provenanceView(p));
}

bool isDuplicateOf(const CompItem& x, const CompItem& y) {
  if (x.label != y.label || x.compKind != y.compKind) return false;
  if (y.isLocalCompletion) return true;
  return x.insertText == y.insertText &&
         provenanceView(x.provenance) == provenanceView(y.provenance);
}

std::vector<std::size_t> keptCandidates(const std::vector<Scored<Candidate>>& xs) {
  return keptOf(factsOf(xs));
}

std::vector<Scored<Candidate>> dedupCandidates(std::vector<Scored<Candidate>> xs) {
  std::vector<Scored<Candidate>> out;
  std::vector<std::size_t> kept = keptCandidates(xs);
  out.reserve(kept.size());
  for (std::size_t i : kept)
    out.push_back(std::move(xs[i]));
  return out;
}

std::weak_ordering completionOrder(const RenderedPair& a, const RenderedPair& b) {
  if (a.original.first != b.original.first)
    return a.original.first ? std::weak_ordering::less : std::weak_ordering::greater;
  if (a.score != b.score)
    return a.score > b.score ? std::weak_ordering::less : std::weak_ordering::greater;
  const auto& da = a.original.second.detail;
  const auto& db = b.original.second.detail;
  if (da || db) {
    bool ta = da && da->starts_with(":");
    bool tb = db && db->starts_with(":");
    if (ta != tb) return ta ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (auto c = a.original.second.label.compare(b.original.second.label); c != 0)
    return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  if (!da && !db) return std::weak_ordering::equivalent;
  if (!da) return std::weak_ordering::less;
  if (!db) return std::weak_ordering::greater;
  int c = da->compare(*db);
  return c < 0   ? std::weak_ordering::less
         : c > 0 ? std::weak_ordering::greater
                 : std::weak_ordering::equivalent;
}

std::vector<RenderedPair> renderCandidates(const std::optional<vesk::plugin::PluginId>& plugin,
                                           const lsp::Uri& doc,
                                           const std::vector<Scored<Candidate>>& xs,
                                           const std::vector<std::size_t>& at, bool snippets) {
  std::vector<RenderedPair> out(at.size());
  forEachIndex(at.size(), [&](std::size_t j) {
    const auto& s = xs[at[j]];
    auto& r = out[j];
    r.score = s.score;
    r.original.first = s.original.first;
    renderInto(r.original.second, plugin, doc, s.original.second, snippets);
  });
  return out;
}

void sortCompletions(std::vector<RenderedPair>& items) {
  // The order is decided on the compact keys; then the items are permuted in
  // place, cycle by cycle: one move per item and one more per cycle, and no
  // second list of items.
  std::vector<OrderKey> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    keys.push_back(keyOf(items[i], static_cast<std::uint32_t>(i), {}));
  std::sort(keys.begin(), keys.end(), keyBefore);
  // Position j takes the item at keys[j].at; following j -> keys[j].at
  // closes a cycle where it started.
  constexpr std::uint32_t done = UINT32_MAX;
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].at == done || keys[start].at == start) continue;
    RenderedPair held = std::move(items[start]);
    std::size_t j = start;
    for (;;) {
      const std::uint32_t from = keys[j].at;
      keys[j].at = done;
      if (from == start) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[from]);
      j = from;
    }
  }
}

std::vector<AnswerSlot> answerOrder(const std::vector<std::vector<RenderedPair>>& rendered,
                                    const std::vector<Scored<Candidate>>& xs,
                                    const std::vector<std::size_t>& kept) {
  return orderOf(rendered, factsOf(xs), kept);
}

std::vector<Scored<lsp::CompletionItem>>
renderAnswer(const std::optional<vesk::plugin::PluginId>& plugin, const lsp::Uri& doc,
             std::vector<std::vector<RenderedPair>> rendered,
             const std::vector<Scored<Candidate>>& xs, const std::vector<AnswerSlot>& order,
             bool snippets) {
  std::vector<Scored<lsp::CompletionItem>> out(order.size());
  forEachIndex(order.size(), [&](std::size_t j) {
    const AnswerSlot s = order[j];
    auto& r = out[j];
    if (s.list != kCandidateList) {
      auto& from = rendered[s.list][s.at];
      r.score = from.score;
      r.original = std::move(from.original.second);
      return;
    }
    const auto& x = xs[s.at];
    r.score = x.score;
    renderInto(r.original, plugin, doc, x.original.second, snippets);
  });
  return out;
}

std::vector<Scored<lsp::CompletionItem>>
completionAnswer(const std::optional<vesk::plugin::PluginId>& plugin, const lsp::Uri& doc,
                 std::vector<std::vector<RenderedPair>> rendered,
                 const std::vector<Scored<Candidate>>& xs, bool snippets) {
  const auto facts = factsOf(xs);
  const auto order = orderOf(rendered, facts, keptOf(facts));
  return renderAnswer(plugin, doc, std::move(rendered), xs, order, snippets);
}

// ---------------------------------------------------------------------------
// Local completions

namespace {

// One declaration's candidates. The names of type-level declarations are
// visited in the order of the compiler's syntax-tree fields, a node before
// its children, each name in the namespace of the slot it stands in.
class LocalBuilder {
public:
  LocalBuilder(ghc::Interner& interner, const lsp::Uri& doc, const ghc::Module& mod,
               ghc::FastString file, const std::vector<ghc::Comment>& comments, ghc::LineMap lines)
      : interner_(interner), doc_(doc), mod_(mod), file_(std::move(file)), comments_(comments),
        lines_(std::move(lines)) {}

  void declaration(const ghc::Declaration& d, const std::set<std::string>& sigNames,
                   std::vector<CompItem>& out) {
    // The parse is of the preprocessed text: its lines go back to the
    // file's, and a declaration of an included header has no place in it.
    auto start = lines_.realLine(d.span.startLine);
    auto end = lines_.realLine(d.span.endLine);
    if (start && end)
      span_ = Local{ghc::RealSrcSpan{file_, *start, d.span.startCol, *end, d.span.endCol}};
    else
      span_ = Local{ghc::UnhelpfulSpan{}};
    out_ = &out;
    std::visit([&](const auto& v) { visit(v, sigNames); }, d.value);
  }

private:
  using NS = ghc::NameSpace;

  void item(const std::string& text, NS ns, CompletionItemKind kind,
            std::optional<std::string> typeText) {
    item(text, ghc::OccName{ns, interner_.intern(text)}, kind, std::move(typeText));
  }
  void item(const std::string& text, ghc::OccName occ, CompletionItemKind kind,
            std::optional<std::string> typeText) {
    CompItem& c = out_->emplace_back();
    c.compKind = kind;
    c.insertText = escapeSnippetText(text);
    c.provenance = span_;
    c.label = text;
    c.typeText = std::move(typeText);
    c.isTypeCompl = kind == CompletionItemKind::Struct || kind == CompletionItemKind::Interface;
    c.nameDetails = NameDetails{mod_, std::move(occ)};
    c.isLocalCompletion = true;
  }
  std::string type(const ghc::TypeNode& t) const { return renderForSnippet(t, comments_); }

  void visit(const ghc::ClassDecl& c, const std::set<std::string>&) {
    item(c.name.text, NS::TcClsName, CompletionItemKind::Interface, c.name.text);
    for (const auto& d : c.body)
      if (const auto* m = std::get_if<ghc::ClassMethodSignature>(&d.value))
        for (const auto& n : m->names)
          item(n.text, NS::VarName, CompletionItemKind::Function, type(m->type));
    for (const auto& d : c.body)
      if (const auto* f = std::get_if<ghc::FamilyDecl>(&d.value))
        item(f->name.text, NS::TcClsName, CompletionItemKind::Struct, f->name.text);
  }

  void visit(const ghc::TypeSynonym& s, const std::set<std::string>&) {
    declared_ = s.name.text;
    name(s.name, NS::TcClsName);
    for (const auto& t : s.tyVars)
      names(t);
    names(s.rhs);
  }

  void visit(const ghc::FamilyDecl& f, const std::set<std::string>&) {
    declared_ = f.name.text;
    // The equations of a closed family come first among the family's fields.
    for (const auto& e : f.equations) {
      name(e.name, NS::TcClsName);
      for (const auto& p : e.patterns)
        names(p);
      if (e.rhs) names(*e.rhs);
    }
    name(f.name, NS::TcClsName);
    for (const auto& t : f.tyVars)
      names(t);
    if (f.resultKind) names(*f.resultKind);
  }

  void visit(const ghc::DataDecl& d, const std::set<std::string>&) {
    declared_ = d.name.text;
    name(d.name, NS::TcClsName);
    for (const auto& t : d.tyVars)
      names(t);
    if (d.context) names(*d.context);
    if (d.kind) names(*d.kind);
    for (const auto& c : d.constructors) {
      for (const auto& n : c.names)
        name(n, NS::DataName);
      if (c.context && !c.gadtType) names(*c.context);
      if (c.gadtType) {
        // The whole signature holds the record fields' names and types too.
        gadtNames(*c.gadtType, c);
        continue;
      }
      for (const auto& a : c.args)
        names(a);
      for (const auto& f : c.fields) {
        for (const auto& n : f.names)
          name(n, NS::VarName);
        names(f.type);
      }
    }
    for (const auto& dc : d.deriving)
      for (const auto& t : dc.classes)
        names(t);
    for (const auto& c : d.constructors) {
      if (c.form != ghc::ConForm::Record || c.fields.empty()) continue;
      std::vector<std::string> labels;
      for (const auto& f : c.fields)
        for (const auto& n : f.names)
          labels.push_back(n.text);
      if (labels.empty()) continue;
      for (const auto& n : c.names)
        out_->push_back(recordSnippetItem(doc_, d.name.text, n.text, labels, span_, nullptr));
    }
  }

  void visit(const ghc::FunctionBinding& f, const std::set<std::string>& sigNames) {
    if (sigNames.count(f.name.text)) return;
    item(f.name.text, NS::VarName, CompletionItemKind::Function, std::nullopt);
  }

  void visit(const ghc::PatternBinding& p, const std::set<std::string>&) {
    for (const auto& v : p.variables)
      item(v.text, NS::VarName, CompletionItemKind::Variable, std::nullopt);
  }

  void visit(const ghc::TypeSignature& s, const std::set<std::string>&) {
    std::string t = type(s.type);
    for (const auto& n : s.names)
      item(n.text, NS::VarName, CompletionItemKind::Function, t);
  }

  void visit(const ghc::ForeignDecl& f, const std::set<std::string>&) {
    item(f.name.text, NS::VarName, CompletionItemKind::Variable, type(f.type));
  }

  template <class Other> void visit(const Other&, const std::set<std::string>&) {}

  // A name of a type-level declaration: its kind by namespace, the
  // declared name as type text.
  void name(const ghc::LocatedName& n, NS ns) { leaf(n.text, ns); }
  void leaf(const std::string& text, NS ns) {
    ghc::OccName occ{ns, interner_.intern(text)};
    CompletionItemKind kind = kindOfName(occ);
    item(text, std::move(occ), kind, declared_);
  }

  // The names a type mentions, in source order.
  void names(const ghc::TypeNode& t) {
    const std::string& k = t.kind;
    if (k == "name" || k == "qualified" || k == "constructor_operator" || k == "operator" ||
        k == "prefix_list" || k == "prefix_tuple" || k == "prefix_unboxed_tuple")
      return leaf(t.text, NS::TcClsName);
    if (k == "variable") return leaf(t.text, NS::TvName);
    if (k == "constructor") return leaf(t.text, NS::DataName);
    if (k == "prefix_id" || k == "infix_id") return leaf(bareName(t.text), NS::TcClsName);
    for (const auto& c : t.children)
      names(c);
  }

  // A GADT constructor's signature: record fields name their selectors.
  void gadtNames(const ghc::TypeNode& sig, const ghc::ConDecl& c) {
    if (sig.kind == "record" && !c.fields.empty()) {
      if (c.context) names(*c.context);
      for (const auto& f : c.fields) {
        for (const auto& n : f.names)
          name(n, NS::VarName);
        names(f.type);
      }
      for (const auto& a : c.args)
        names(a);
      return;
    }
    names(sig);
  }

  static std::string bareName(std::string_view s) {
    if (s.size() >= 2 &&
        ((s.front() == '(' && s.back() == ')') || (s.front() == '`' && s.back() == '`')))
      s = s.substr(1, s.size() - 2);
    while (!s.empty() && s.front() == ' ')
      s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
      s.remove_suffix(1);
    return std::string(s);
  }

  ghc::Interner& interner_;
  const lsp::Uri& doc_;
  const ghc::Module& mod_;
  ghc::FastString file_;
  const std::vector<ghc::Comment>& comments_;
  ghc::LineMap lines_;
  Provenance span_ = Local{};
  std::string declared_;
  std::vector<CompItem>* out_ = nullptr;
};

} // namespace

CachedCompletions localCompletionsForParsedModule(ghc::Interner& interner, const lsp::Uri& doc,
                                                  const Core::ParsedModule& pm) {
  CachedCompletions out;
  if (!pm.pm_parsed_source || !pm.pm_mod_summary) return out;
  const auto& summary = *pm.pm_mod_summary;
  const auto& parsed = *pm.pm_parsed_source;
  std::string file =
      summary.ms_location.hsFile ? summary.ms_location.hsFile->string() : summary.ms_hspp_file;
  std::set<std::string> sigNames;
  for (const auto& d : parsed.declarations)
    if (const auto* s = std::get_if<ghc::TypeSignature>(&d.value))
      for (const auto& n : s->names)
        sigNames.insert(n.text);
  LocalBuilder b(interner, doc, summary.ms_mod, interner.intern(file), parsed.comments,
                 GHC::SourceRanges::lineMapOf(summary, file));
  // A declaration gives a few names on average; growing the list moves
  // every candidate again.
  out.unqualCompls.reserve(parsed.declarations.size() * 4);
  for (const auto& d : parsed.declarations)
    b.declaration(d, sigNames, out.unqualCompls);
  return out;
}

} // namespace Ruvudizaraz::ODU::Plugin::Completions::Logic
