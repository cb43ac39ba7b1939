// RAII wrappers over the tree-sitter C API and the Haskell grammar, plus the
// few node helpers the syntax builder needs. Debian ships tree-sitter 0.20.7,
// whose ts_node_field_name_for_child misreports fields; field names here come
// from tree cursors, which report them correctly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_haskell(void);

namespace ghc {

struct TsTreeDeleter {
  void operator()(TSTree* tree) const noexcept { ts_tree_delete(tree); }
};
// An owned syntax tree. Immutable trees may be read from several threads.
using TsTree = std::unique_ptr<TSTree, TsTreeDeleter>;

// One parser configured for Haskell. Not thread-safe: one thread at a time.
class TsParser {
public:
  TsParser();
  ~TsParser();
  TsParser(const TsParser&) = delete;
  TsParser& operator=(const TsParser&) = delete;

  // Parses text (UTF-8). With oldTree, which must already carry the edit
  // (ts_tree_edit), unchanged subtrees are reused.
  TsTree parse(std::string_view text, const TSTree* oldTree = nullptr);
  // Parses only the bytes [range.start_byte, range.end_byte) of text; node
  // positions stay those of the whole text.
  TsTree parseRange(std::string_view text, const TSRange& range);
  // Parses give no tree once *flag is non-zero (read atomically); null
  // takes the flag away. The flag outlives the parses.
  void stopWhen(const std::size_t* flag) { ts_parser_set_cancellation_flag(parser_, flag); }

private:
  TSParser* parser_;
};

// Owned tree cursor. Not thread-safe.
class TsCursor {
public:
  explicit TsCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~TsCursor() { ts_tree_cursor_delete(&cursor_); }
  TsCursor(const TsCursor&) = delete;
  TsCursor& operator=(const TsCursor&) = delete;
  TSTreeCursor* get() { return &cursor_; }

private:
  TSTreeCursor cursor_;
};

inline std::string_view nodeType(TSNode node) {
  return ts_node_type(node);
}
inline bool nodeIs(TSNode node, std::string_view type) {
  return !ts_node_is_null(node) && nodeType(node) == type;
}

// Calls f(fieldName, child) for each child, named and anonymous, in order;
// fieldName is empty for a child without a field.
template <class F> void forEachChild(TSNode node, F&& f) {
  if (ts_node_is_null(node)) return;
  TsCursor cursor(node);
  if (!ts_tree_cursor_goto_first_child(cursor.get())) return;
  do {
    const char* field = ts_tree_cursor_current_field_name(cursor.get());
    f(std::string_view(field ? field : ""), ts_tree_cursor_current_node(cursor.get()));
  } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
}

// The first child carrying the given field, or a null node (also for a
// null node: damaged trees lack fields the grammar promises).
TSNode fieldChild(TSNode node, std::string_view field);
// The first named child of the given type, or a null node.
TSNode childOfType(TSNode node, std::string_view type);

} // namespace ghc
