// The document tree of a documentation comment: haddock's markup as plain
// values. One alternative per element kind, in haddock-library's order, so
// that a tree can be compared with the library's own.
//
// Thread-safety: plain values; share freely once built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace haddock {

// A heap cell with value semantics: lets the recursive alternatives hold one
// sub-tree each while the tree stays copyable and comparable.
template <typename T> class Box {
public:
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {} // NOLINT: implicit by design
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

private:
  std::unique_ptr<T> p_;
};

// Which namespace an identifier names: `v'x'` a value, `t'X'` a type.
enum class Namespace { Value, Type, None };

// An identifier as written: namespace, opening and closing delimiter (' or
// `) and the name between them. Reduced to a plain name, the namespace is
// None and the delimiters are NUL.
struct Identifier {
  Namespace ns = Namespace::None;
  char open = 0;
  std::string name;
  char close = 0;
  friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct Doc;

struct DocEmpty {
  friend bool operator==(const DocEmpty&, const DocEmpty&) = default;
};
struct DocAppend {
  Box<Doc> first, second;
  friend bool operator==(const DocAppend&, const DocAppend&) = default;
};
struct DocString {
  std::string text;
  friend bool operator==(const DocString&, const DocString&) = default;
};
struct DocParagraph {
  Box<Doc> doc;
  friend bool operator==(const DocParagraph&, const DocParagraph&) = default;
};
struct DocIdentifier {
  Identifier id;
  friend bool operator==(const DocIdentifier&, const DocIdentifier&) = default;
};
// Made by haddock itself after renaming, never by the parser.
struct DocIdentifierUnchecked {
  std::string name;
  friend bool operator==(const DocIdentifierUnchecked&, const DocIdentifierUnchecked&) = default;
};
struct DocModule {
  std::string name;
  std::optional<Box<Doc>> label;
  friend bool operator==(const DocModule&, const DocModule&) = default;
};
struct DocWarning {
  Box<Doc> doc;
  friend bool operator==(const DocWarning&, const DocWarning&) = default;
};
struct DocEmphasis {
  Box<Doc> doc;
  friend bool operator==(const DocEmphasis&, const DocEmphasis&) = default;
};
struct DocMonospaced {
  Box<Doc> doc;
  friend bool operator==(const DocMonospaced&, const DocMonospaced&) = default;
};
struct DocBold {
  Box<Doc> doc;
  friend bool operator==(const DocBold&, const DocBold&) = default;
};
struct DocUnorderedList {
  std::vector<Doc> items;
  friend bool operator==(const DocUnorderedList&, const DocUnorderedList&) = default;
};
// Each item with the number it was written with.
struct DocOrderedList {
  std::vector<std::pair<int, Doc>> items;
  friend bool operator==(const DocOrderedList&, const DocOrderedList&) = default;
};
struct DocDefList {
  std::vector<std::pair<Doc, Doc>> items; // term, definition
  friend bool operator==(const DocDefList&, const DocDefList&) = default;
};
struct DocCodeBlock {
  Box<Doc> doc;
  friend bool operator==(const DocCodeBlock&, const DocCodeBlock&) = default;
};
struct DocHyperlink {
  std::string url;
  std::optional<Box<Doc>> label;
  friend bool operator==(const DocHyperlink&, const DocHyperlink&) = default;
};
struct DocPic {
  std::string uri;
  std::optional<std::string> title;
  friend bool operator==(const DocPic&, const DocPic&) = default;
};
struct DocMathInline {
  std::string formula;
  friend bool operator==(const DocMathInline&, const DocMathInline&) = default;
};
struct DocMathDisplay {
  std::string formula;
  friend bool operator==(const DocMathDisplay&, const DocMathDisplay&) = default;
};
struct DocAName {
  std::string name;
  friend bool operator==(const DocAName&, const DocAName&) = default;
};
struct DocProperty {
  std::string text;
  friend bool operator==(const DocProperty&, const DocProperty&) = default;
};
struct Example {
  std::string expression;
  std::vector<std::string> result;
  friend bool operator==(const Example&, const Example&) = default;
};
struct DocExamples {
  std::vector<Example> examples;
  friend bool operator==(const DocExamples&, const DocExamples&) = default;
};
struct DocHeader {
  int level = 1;
  Box<Doc> title;
  friend bool operator==(const DocHeader&, const DocHeader&) = default;
};
struct TableCell {
  int colspan = 1, rowspan = 1;
  Box<Doc> contents;
  friend bool operator==(const TableCell&, const TableCell&) = default;
};
struct TableRow {
  std::vector<TableCell> cells;
  friend bool operator==(const TableRow&, const TableRow&) = default;
};
struct DocTable {
  std::vector<TableRow> header, body;
  friend bool operator==(const DocTable&, const DocTable&) = default;
};

struct Doc {
  std::variant<DocEmpty, DocAppend, DocString, DocParagraph, DocIdentifier, DocIdentifierUnchecked,
               DocModule, DocWarning, DocEmphasis, DocMonospaced, DocBold, DocUnorderedList,
               DocOrderedList, DocDefList, DocCodeBlock, DocHyperlink, DocPic, DocMathInline,
               DocMathDisplay, DocAName, DocProperty, DocExamples, DocHeader, DocTable>
      v;
  friend bool operator==(const Doc&, const Doc&) = default;
};

// What the markup says about the comment beside its text: `@since`.
struct Meta {
  std::optional<std::vector<int>> version;
};

struct MetaDoc {
  Meta meta;
  Doc doc;
};

} // namespace haddock
