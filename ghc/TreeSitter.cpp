// RAII wrappers over the tree-sitter C API for the Haskell grammar.
#include "ghc/TreeSitter.hpp"

#include <new>

namespace ghc {

TsParser::TsParser() : parser_(ts_parser_new()) {
  if (parser_ == nullptr) throw std::bad_alloc();
  // The grammar is compiled into this binary; a version mismatch is a build fault.
  ts_parser_set_language(parser_, tree_sitter_haskell());
}

TsParser::~TsParser() {
  ts_parser_delete(parser_);
}

TsTree TsParser::parse(std::string_view text, const TSTree* oldTree) {
  return TsTree(
      ts_parser_parse_string(parser_, oldTree, text.data(), static_cast<uint32_t>(text.size())));
}

TsTree TsParser::parseRange(std::string_view text, const TSRange& range) {
  ts_parser_set_included_ranges(parser_, &range, 1);
  TsTree tree = parse(text);
  ts_parser_set_included_ranges(parser_, nullptr, 0); // back to the whole text
  return tree;
}

TSNode fieldChild(TSNode node, std::string_view field) {
  if (ts_node_is_null(node)) return TSNode{};
  TSNode found{};
  bool have = false;
  forEachChild(node, [&](std::string_view f, TSNode child) {
    if (!have && f == field) {
      found = child;
      have = true;
    }
  });
  return have ? found : TSNode{};
}

TSNode childOfType(TSNode node, std::string_view type) {
  if (ts_node_is_null(node)) return TSNode{};
  uint32_t n = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < n; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (nodeType(child) == type) return child;
  }
  return TSNode{};
}

} // namespace ghc
