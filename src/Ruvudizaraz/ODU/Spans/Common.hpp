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

#include <optional>
#include <string>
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

} // namespace Ruvudizaraz::ODU::Spans
