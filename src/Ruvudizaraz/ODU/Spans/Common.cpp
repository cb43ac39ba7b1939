// Documentation values and their text forms; see Common.hpp.
#include "Ruvudizaraz/ODU/Spans/Common.hpp"

#include "ghc/IfaceSyntax.hpp"
#include "haddock/Doc.hpp"
#include "haddock/Parser.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <cctype>

namespace Ruvudizaraz::ODU::Spans {

namespace {

// Quotes the text inside the optional before showMaybe sees it; an absent text stays absent.
std::optional<std::string> shownText(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return pretty::showString(*s);
}

} // namespace

// Built as a SpanDocText on purpose: the renderers take its texts as they are, so the result is an
// empty list. A SpanDocString without comments would still go through the parser and add one text.
SpanDoc emptySpanDoc() {
  return SpanDoc{SpanDocText{{}, {}}};
}

const SpanDocUris& spanDocUris(const SpanDoc& d) {
  // Both alternatives have a `uris` member, so one generic lambda serves them. Its return type
  // must be spelled out: a deduced one would copy the value and leave a dangling reference. The
  // reference returned points into `d` and lives no longer than it.
  return std::visit([](const auto& x) -> const SpanDocUris& { return x.uris; }, d.doc);
}

std::string showSpanDocUris(const SpanDocUris& u, int precedence) {
  return pretty::showRecord("SpanDocUris",
                            {{"spanDocUriDoc", pretty::showMaybe(shownText(u.spanDocUriDoc))},
                             {"spanDocUriSrc", pretty::showMaybe(shownText(u.spanDocUriSrc))}},
                            precedence);
}

std::string showSpanDoc(const SpanDoc& d, int precedence) {
  std::vector<std::string> shown;
  std::string ctor;
  if (const auto* s = std::get_if<SpanDocString>(&d.doc)) {
    ctor = "SpanDocString";
    // List elements need no parentheses around the constructor, so the comment "a" is shown as
    // HsDocString "a".
    for (const auto& doc : s->docs)
      shown.push_back("HsDocString " + pretty::showString(doc));
  } else {
    ctor = "SpanDocText";
    for (const auto& t : std::get<SpanDocText>(d.doc).texts)
      shown.push_back(pretty::showString(t));
  }
  // Precedence 11 is that of a constructor argument. The links are such an argument and are shown
  // at 11, while the whole value is wrapped only if the caller places it in that position too.
  return pretty::showParen(precedence >= 11, ctor + " " + pretty::showList(shown) + " " +
                                                 showSpanDocUris(spanDocUris(d), 11));
}

std::vector<std::string> spanDocUrisToMarkdown(const SpanDocUris& u) {
  std::vector<std::string> out;
  // Paths may hold parentheses or blanks, which would end the destination.
  if (u.spanDocUriDoc)
    out.push_back("[Documentation](" + escapeLinkDestination(*u.spanDocUriDoc) + ")");
  if (u.spanDocUriSrc) out.push_back("[Source](" + escapeLinkDestination(*u.spanDocUriSrc) + ")");
  return out;
}

// ---- Things of the type environment ----------------------------------------

namespace {

using ThingKind = ghc::TyThing::Kind;

// Finds a constructor by occurrence name alone, as the declaration already fixes the module. The
// pointer returned points into `d`. Any form of `ifCons` other than a data type or newtype gives
// null.
const ghc::IfaceConDecl* findCon(const ghc::IfaceData& d, const ghc::Name& n) {
  auto same = [&](const ghc::IfaceConDecl& c) { return c.ifConName.nameOccName == n.nameOccName; };
  if (const auto* dt = std::get_if<ghc::IfDataTyCon>(&d.ifCons)) {
    for (const auto& c : dt->cons)
      if (same(c)) return &c;
  } else if (const auto* nt = std::get_if<ghc::IfNewTyCon>(&d.ifCons)) {
    if (same(nt->con)) return &nt->con;
  }
  return nullptr;
}

// The type of a value or constructor from the declaration it comes from:
// its own, its class's (a method), its data type's (a constructor).
ghc::IfaceTypePtr valueType(const ghc::TyThing& thing) {
  if (!thing.decl) return nullptr;
  const ghc::OccName& occ = thing.name.nameOccName;
  // The declaration may belong to a parent of the thing, so each branch compares occurrence names
  // before it gives a type. The lambda names its return type because the branches return both
  // nullptr and pointers.
  return std::visit(
      [&](const auto& d) -> ghc::IfaceTypePtr {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ghc::IfaceId>) {
          return d.ifName.nameOccName == occ ? d.ifType : nullptr;
        } else if constexpr (std::is_same_v<T, ghc::IfaceClass>) {
          for (const auto& op : d.ifSigs)
            if (op.name.nameOccName == occ) return ghc::classOpSelectorType(d, op);
          return nullptr;
        } else if constexpr (std::is_same_v<T, ghc::IfaceData>) {
          if (const auto* c = findCon(d, thing.name)) return ghc::dataConType(d, *c);
          return nullptr;
        } else {
          // Pattern synonyms end here, although they share the AConLike kind with data
          // constructors; that is how both callers come to report none for them.
          return nullptr;
        }
      },
      thing.decl->decl);
}

ghc::IfaceKind tyConKind(const ghc::TyThing& thing, ghc::NameCache& names) {
  // Without a declaration the only source left is the table of wired-in names.
  if (!thing.decl) return ghc::wiredInTyConKind(thing.name, names);
  const ghc::IfaceDecl* decl = thing.decl.get();
  // An associated family is declared inside its class.
  if (ghc::ifaceDeclName(*decl).nameOccName != thing.name.nameOccName) {
    // Reset first, so that a parent that is no class, or a class without a family of this name,
    // gives null and not the parent's own kind. For a family Elem declared in a class Container,
    // the parent's name differs and the search in `ifATs` finds Elem.
    decl = nullptr;
    if (const auto* cls = std::get_if<ghc::IfaceClass>(&thing.decl->decl))
      for (const auto& at : cls->ifATs)
        if (at.decl && ghc::ifaceDeclName(*at.decl).nameOccName == thing.name.nameOccName)
          decl = at.decl.get();
    if (!decl) return nullptr;
  }
  if (std::holds_alternative<ghc::IfaceAxiom>(decl->decl) ||
      std::holds_alternative<ghc::IfacePatSyn>(decl->decl))
    return nullptr;
  return ghc::ifaceDeclKind(*decl, names);
}

} // namespace

std::optional<Id> safeTyThingId(const ghc::TyThing& thing) {
  // Only these two kinds can have a value type; the null check below then drops those whose
  // declaration does not give one.
  if (thing.kind != ThingKind::AnId && thing.kind != ThingKind::AConLike) return std::nullopt;
  ghc::IfaceTypePtr t = valueType(thing);
  if (!t) return std::nullopt;
  return Id{thing.name, std::move(t)};
}

std::optional<ghc::IfaceTypePtr> safeTyThingType(const ghc::TyThing& thing, ghc::NameCache& names) {
  // Stays null for an axiom and for every failed lookup. The single check at the end turns that
  // into an empty optional, so callers never receive an optional that holds a null pointer.
  ghc::IfaceTypePtr t;
  switch (thing.kind) {
  case ThingKind::AnId:
  case ThingKind::AConLike:
    t = valueType(thing);
    break;
  case ThingKind::ATyCon:
    t = tyConKind(thing, names);
    break;
  case ThingKind::ACoAxiom:
    break;
  }
  if (!t) return std::nullopt;
  return t;
}

// ---------------------------------------------------------------------------
// Documentation as markdown.

namespace {

// A fence one backtick longer than the longest run inside (three at least),
// so that a "```" line in the code cannot close the block.
std::string fenceFor(std::string_view body) {
  std::size_t longest = 0, run = 0;
  for (char c : body) {
    // Any other character ends the run, so separate backticks do not add up.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A longest run of 2 gives max(3, 3) = 3 backticks; a run of 3 gives 4.
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

std::string codeBlock(const std::string& body) {
  std::string fence = fenceFor(body);
  // The line feeds around the fences put each on a line of its own, even when the body does not
  // end in one.
  return "\n" + fence + "haskell\n" + body + "\n" + fence + "\n";
}

std::string stripLeading(std::string_view s) {
  std::size_t k = 0;
  // The cast matters: isspace is undefined for negative values, which bytes of non-ASCII text have
  // where char is signed. Line feeds count as white space too, so leading blank lines go as well.
  while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k])))
    ++k;
  return std::string(s.substr(k));
}

// A visitor over the document tree: each overload renders one node and calls `md` for its
// children. The two flags are the only state and no method changes them, so they hold for a whole
// subtree; a code block starts a new visitor to switch `inCode` on. Child pointers are
// dereferenced unchecked, so a tree must have none that are null.
struct Markdown {
  // Inside a fenced code block backslashes are literal: text there stays as
  // written, and the fence is made longer than any backtick run instead.
  bool inCode = false;
  // Plain text for a client that reads no markup: the same text and
  // structure, without the marks (and so without their escapes).
  bool plain = false;

  std::string code(const std::string& s) const { return plain ? s : "`" + s + "`"; }
  std::string escaped(const std::string& s) const {
    return inCode || plain ? s : backslashBackticks(s);
  }
  std::string block(const std::string& body) const {
    return plain ? "\n" + body + (body.ends_with('\n') ? "" : "\n") : codeBlock(body);
  }

  std::string md(const haddock::Doc& d) const { return std::visit(*this, d.v); }

  std::string operator()(const haddock::DocEmpty&) const { return ""; }
  std::string operator()(const haddock::DocAppend& x) const {
    // The blank is added even when one side renders to nothing: an empty node followed by "a"
    // gives " a".
    return md(*x.first) + " " + md(*x.second);
  }
  std::string operator()(const haddock::DocString& x) const { return escaped(x.text); }
  std::string operator()(const haddock::DocParagraph& x) const { return "\n\n" + md(*x.doc); }
  std::string operator()(const haddock::DocIdentifier& x) const { return code(x.id.name); }
  std::string operator()(const haddock::DocIdentifierUnchecked& x) const { return code(x.name); }
  std::string operator()(const haddock::DocModule& x) const {
    std::string m = plain ? x.name : code(backslashBackticks(x.name));
    return x.label ? md(**x.label) + " ( " + m + " )" : m;
  }
  std::string operator()(const haddock::DocWarning& x) const { return md(*x.doc); }
  std::string operator()(const haddock::DocEmphasis& x) const {
    return plain ? md(*x.doc) : "*" + md(*x.doc) + "*";
  }
  std::string operator()(const haddock::DocMonospaced& x) const {
    // The content may bring its own backticks, which would close the span early. An identifier
    // `map` inside renders with backticks, loses them here, and is then wrapped once.
    return plain ? md(*x.doc) : "`" + dropBareBackticks(md(*x.doc)) + "`";
  }
  std::string operator()(const haddock::DocBold& x) const {
    return plain ? md(*x.doc) : "**" + md(*x.doc) + "**";
  }
  std::string operator()(const haddock::DocUnorderedList& x) const {
    std::string out = "\n";
    for (const auto& item : x.items)
      out += "+ " + indentItemLines(md(item)) + "\n";
    return out;
  }
  std::string operator()(const haddock::DocOrderedList& x) const {
    std::string out = "\n";
    // The number comes from the document and is not counted here, so a list that starts at 3 keeps
    // its 3.
    for (const auto& [n, item] : x.items)
      out += std::to_string(n) + ". " + indentItemLines(md(item)) + "\n";
    return out;
  }
  std::string operator()(const haddock::DocDefList& x) const {
    std::string out = "\n";
    for (const auto& [term, def] : x.items)
      out += "+ " + (plain ? md(term) : "**" + md(term) + "**") + ": " + md(def) + "\n";
    return out;
  }
  std::string operator()(const haddock::DocCodeBlock& x) const {
    // The flags are given in member order: `inCode` is switched on and `plain` is handed down
    // unchanged.
    return block(Markdown{true, plain}.md(*x.doc));
  }
  std::string operator()(const haddock::DocHyperlink& x) const {
    // This test precedes the plain case, so a rejected target is treated alike in both forms: the
    // label if there is one, otherwise the URL as text.
    if (!isSafeLinkTarget(x.url)) return x.label ? md(**x.label) : escaped(x.url);
    if (plain) return x.label ? md(**x.label) + " <" + x.url + ">" : x.url;
    std::string dest = escapeLinkDestination(x.url);
    return x.label ? "[" + md(**x.label) + "](" + dest + ")" : "<" + dest + ">";
  }
  std::string operator()(const haddock::DocPic& x) const {
    // A picture has no plain form, so plain text falls back to the title, or the URI without one,
    // just as a rejected target does.
    if (!isSafeLinkTarget(x.uri) || plain) return escaped(x.title ? *x.title : x.uri);
    return "![" + x.title.value_or("") + "](" + escapeLinkDestination(x.uri) + ")";
  }
  std::string operator()(const haddock::DocMathInline&) const {
    return plain ? "cannot render inline math formula" : "*cannot render inline math formula*";
  }
  std::string operator()(const haddock::DocMathDisplay&) const {
    return plain ? "\n\ncannot render display math formula\n\n"
                 : "\n\n*cannot render display math formula*\n\n";
  }
  std::string operator()(const haddock::DocAName& x) const {
    return plain ? "" : "[" + backslashBackticks(x.name) + "]:";
  }
  std::string operator()(const haddock::DocProperty&) const { return ""; }
  std::string operator()(const haddock::DocExamples& x) const {
    std::string body;
    for (const auto& e : x.examples)
      body += renderExample(e) + "\n";
    // The body ends in a line feed already; the closing adds its own.
    return block(body);
  }
  std::string operator()(const haddock::DocHeader& x) const {
    if (plain) return md(*x.title);
    // A level of 2 gives "## ". The clamp keeps a negative level from turning into a huge unsigned
    // count.
    return std::string(static_cast<std::size_t>(std::max(0, x.level)), '#') + " " + md(*x.title);
  }
  std::string operator()(const haddock::DocTable&) const {
    return plain ? "\n\ntables are not yet supported\n\n"
                 : "\n\n*tables are not yet supported*\n\n";
  }
};

} // namespace

std::string backslashBackticks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string dropBareBackticks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    // An escaped backtick is copied as a pair and the index moves past both, so the second half is
    // not seen as bare. A backslash at the very end fails the bounds check and is kept as ordinary
    // text.
    if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == '`') {
      out += "\\`";
      ++k;
    } else if (s[k] != '`') {
      out += s[k];
    }
  }
  return out;
}

std::string indentItemLines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  // A final line feed adds no empty last line, but blank lines in between are kept as empty
  // entries. The views point into `s`.
  while (from < s.size()) {
    std::size_t nl = s.find('\n', from);
    if (nl == std::string_view::npos) nl = s.size();
    lines.push_back(s.substr(from, nl - from));
    from = nl + 1;
  }
  // Needed before `front()`, which is undefined on an empty vector.
  if (lines.empty()) return "";
  std::string out(lines.front());
  out += '\n';
  for (std::size_t k = 1; k < lines.size(); ++k)
    out += "  " + stripLeading(lines[k]) + "\n";
  // A paragraph starts with two line feeds, so its first two lines are empty. Stripping the whole
  // result brings the text directly behind the list marker: "\n\ntext" becomes "text\n".
  return stripLeading(out);
}

std::string renderExample(const haddock::Example& e) {
  std::string out = ">>> " + e.expression + "\n";
  for (const auto& r : e.result)
    out += r + "\n";
  return out;
}

bool isSafeLinkTarget(std::string_view url) {
  std::size_t colon = url.find(':');
  // A target without a scheme, such as a relative path, is refused too.
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The whole scheme must match: "HTTPS" passes once lowered, "httpx" does not.
  return scheme == "http" || scheme == "https" || scheme == "file";
}

std::string escapeLinkDestination(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  // "a (b)" becomes "a%20%28b%29". A percent sign is copied as it is, so a URL that is encoded
  // already is not encoded twice.
  for (char c : url) {
    switch (c) {
    case '(':
      out += "%28";
      break;
    case ')':
      out += "%29";
      break;
    case ' ':
      out += "%20";
      break;
    case '<':
      out += "%3C";
      break;
    case '>':
      out += "%3E";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string render(std::string t) {
  // The emptiness test must come first, as `back()` is undefined on an empty string.
  if (!t.empty() && t.back() != '\n') t += '\n';
  return t;
}

std::string haddockToMarkdown(const haddock::Doc& d) {
  return Markdown{}.md(d);
}

std::string haddockToPlainText(const haddock::Doc& d) {
  return Markdown{false, true}.md(d);
}

std::string spanDocToMarkdownForTest(std::string_view markup) {
  // Despite the name this is also the path spanDocToMarkdown takes for comments, so a change here
  // changes what users see. toRegular must run before rendering, which expects identifiers as
  // plain names.
  return haddockToMarkdown(haddock::toRegular(haddock::parseParas(markup).doc));
}

std::string renderHsDocStrings(const std::vector<HsDocString>& docs) {
  std::string out;
  for (std::size_t k = 0; k < docs.size(); ++k)
    out += (k ? "\n\n" : "") + docs[k];
  return out;
}

std::vector<std::string> spanDocToPlainText(const SpanDoc& d) {
  std::vector<std::string> texts;
  if (const auto* s = std::get_if<SpanDocString>(&d.doc))
    texts.push_back(haddockToPlainText(
        haddock::toRegular(haddock::parseParas(renderHsDocStrings(s->docs)).doc)));
  else
    texts = std::get<SpanDocText>(d.doc).texts;
  // Only the last text gets the line feed, so that the links pushed after it start on a new line.
  if (!texts.empty()) texts.back() = render(std::move(texts.back()));
  const SpanDocUris& u = spanDocUris(d);
  if (u.spanDocUriDoc) texts.push_back("Documentation: " + *u.spanDocUriDoc + "\n");
  if (u.spanDocUriSrc) texts.push_back("Source: " + *u.spanDocUriSrc + "\n");
  return texts;
}

std::vector<std::string> spanDocToMarkdown(const SpanDoc& d) {
  std::vector<std::string> texts;
  if (const auto* s = std::get_if<SpanDocString>(&d.doc))
    texts.push_back(spanDocToMarkdownForTest(renderHsDocStrings(s->docs)));
  else
    texts = std::get<SpanDocText>(d.doc).texts;
  if (!texts.empty()) texts.back() = render(std::move(texts.back()));
  for (auto& link : spanDocUrisToMarkdown(spanDocUris(d)))
    texts.push_back(render(std::move(link)));
  return texts;
}

std::string unqualIEWrapName(const IEWrappedName& n) {
  // All three wrappers keep their name in a member called `name`, so the keyword is dropped here.
  // The explicit reference type avoids a copy that `rdr` would outlive.
  const RdrName& rdr = std::visit([](const auto& x) -> const RdrName& { return x.name; }, n);
  return std::visit(
      [](const auto& r) -> std::string {
        // An exact name holds a full compiler name; the other forms carry the occurrence directly,
        // and their qualifier is simply not read.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, RdrExact>)
          return r.name.nameOccName.occNameFS.str();
        else
          return r.occ.occNameFS.str();
      },
      rdr);
}

} // namespace Ruvudizaraz::ODU::Spans
