// The documentation of one name as it travels through the system: the
// comments still in haddock markup, or text that is markdown already, each
// with the links to the name's entries in its module's generated
// documentation page and hyperlinked source page. Made by the documentation
// lookup, kept in each module's documentation map, rendered by hover and
// completion resolve.
#pragma once

#include "ghc/IfaceType.hpp"
#include "ghc/Name.hpp"
#include "ghc/TyThing.hpp"
#include "haddock/Types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// A documentation comment's text, as the interface stores it.
using HsDocString = std::string;

// Thread-safety: plain values, immutable once made; share freely.
struct SpanDocUris {
  std::optional<std::string> spanDocUriDoc; // entry in the documentation page
  std::optional<std::string> spanDocUriSrc; // entry in the source page
  friend bool operator==(const SpanDocUris&, const SpanDocUris&) = default;
};

struct SpanDocString {
  std::vector<HsDocString> docs;
  SpanDocUris uris;
  friend bool operator==(const SpanDocString&, const SpanDocString&) = default;
};

// Markdown already, one text per element; no texts means links only.
struct SpanDocText {
  std::vector<std::string> texts;
  SpanDocUris uris;
  friend bool operator==(const SpanDocText&, const SpanDocText&) = default;
};

struct SpanDoc {
  std::variant<SpanDocString, SpanDocText> doc;
  friend bool operator==(const SpanDoc&, const SpanDoc&) = default;
};

// No texts and no links: renders to nothing.
SpanDoc emptySpanDoc();
const SpanDocUris& spanDocUris(const SpanDoc& d);

// The record's derived text forms ("SpanDocUris {spanDocUriDoc = …}",
// "SpanDocText [...] (SpanDocUris {…})"), parenthesised at precedence 11.
std::string showSpanDocUris(const SpanDocUris& u, int precedence = 0);
std::string showSpanDoc(const SpanDoc& d, int precedence = 0);

// "[Documentation](uri)" then "[Source](uri)", each when present.
std::vector<std::string> spanDocUrisToMarkdown(const SpanDocUris& u);

// ---- Things of the type environment ----------------------------------------
// A thing carries the declaration it comes from; these read the thing's own
// part of it.

// An identifier with its type, as `:type` shows it.
struct Id {
  ghc::Name idName;
  ghc::IfaceTypePtr idType; // never null
};

// A value yields itself, a data constructor its wrapper (named as the
// constructor, with the constructor's type); pattern synonyms, type
// constructors, axioms, and things whose declaration does not give the type,
// none.
std::optional<Id> safeTyThingId(const ghc::TyThing& thing);

// A value's type, a data constructor's (its wrapper's), a type constructor's
// or class's kind (a wired-in one's from the known-key table); none for a
// pattern synonym or an axiom. `names` gives the names the kinds mention.
std::optional<ghc::IfaceTypePtr> safeTyThingType(const ghc::TyThing& thing, ghc::NameCache& names);

// ---------------------------------------------------------------------------
// Documentation as markdown.
//
// Links and pictures are emitted only for http, https and file URLs: a
// comment in a dependency must not be able to put a `javascript:` or
// `command:` link in front of the user; any other target shows its label
// (or its URL) as text. Destinations are percent-encoded where markdown
// would misread them, and code fences outgrow every backtick run inside.

// The texts of the documentation, the last ending in a line feed, then the
// link texts. `emptySpanDoc` gives none.
std::vector<std::string> spanDocToMarkdown(const SpanDoc& d);
// The same texts as plain text: no marks, links as their label and URL.
std::vector<std::string> spanDocToPlainText(const SpanDoc& d);
// A text that is not empty gets a final line feed unless it has one.
std::string render(std::string t);
// The markdown of a document tree whose identifiers are plain names.
std::string haddockToMarkdown(const haddock::Doc& d);
// Its plain text: the same words and layout without marks or escapes.
std::string haddockToPlainText(const haddock::Doc& d);
// Parses haddock markup and renders it as `spanDocToMarkdown` does.
std::string spanDocToMarkdownForTest(std::string_view markup);
// Several comments of one name as one markup text.
std::string renderHsDocStrings(const std::vector<HsDocString>& docs);

// Helpers of the rendering.
std::string backslashBackticks(std::string_view s);
// Drops every backtick that no backslash precedes.
std::string dropBareBackticks(std::string_view s);
// First line as it is, later lines stripped and indented by two spaces,
// leading white space of the whole dropped.
std::string indentItemLines(std::string_view s);
std::string renderExample(const haddock::Example& e);
// http, https or file (scheme compared without case).
bool isSafeLinkTarget(std::string_view url);
// "(", ")", space, "<" and ">" percent-encoded.
std::string escapeLinkDestination(std::string_view url);

// The name of an import or export item as the parser gives it.
struct RdrUnqual {
  ghc::OccName occ;
};
struct RdrQual {
  ghc::ModuleName module;
  ghc::OccName occ;
};
struct RdrOrig {
  ghc::Module module;
  ghc::OccName occ;
};
struct RdrExact {
  ghc::Name name;
};
using RdrName = std::variant<RdrUnqual, RdrQual, RdrOrig, RdrExact>;
struct IEName {
  RdrName name;
};
struct IEPattern { // `pattern P`
  RdrName name;
};
struct IEType { // `type (+)`
  RdrName name;
};
using IEWrappedName = std::variant<IEName, IEPattern, IEType>;

// The bare occurrence: no qualifier, keyword or parentheses.
std::string unqualIEWrapName(const IEWrappedName& n);

} // namespace Ruvudizaraz::ODU::Spans
