// Incremental reparsing of open documents.
#include "ghc/ParseSession.hpp"

#include "ghc/Unlit.hpp"

#include <algorithm>

namespace ghc {
namespace {

TSPoint pointAt(std::string_view text, uint32_t offset) {
  std::string_view before = text.substr(0, offset);
  auto rows = static_cast<uint32_t>(std::count(before.begin(), before.end(), '\n'));
  size_t lastNewline = before.rfind('\n');
  uint32_t column = lastNewline == std::string_view::npos
                        ? offset
                        : offset - static_cast<uint32_t>(lastNewline) - 1;
  return TSPoint{rows, column};
}

} // namespace

TSInputEdit textEdit(std::string_view oldText, std::string_view newText) {
  size_t limit = std::min(oldText.size(), newText.size());
  size_t prefix = 0;
  while (prefix < limit && oldText[prefix] == newText[prefix])
    ++prefix;
  size_t suffix = 0;
  while (suffix < limit - prefix &&
         oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
    ++suffix;
  auto start = static_cast<uint32_t>(prefix);
  auto oldEnd = static_cast<uint32_t>(oldText.size() - suffix);
  auto newEnd = static_cast<uint32_t>(newText.size() - suffix);
  return TSInputEdit{start,
                     oldEnd,
                     newEnd,
                     pointAt(oldText, start),
                     pointAt(oldText, oldEnd),
                     pointAt(newText, newEnd)};
}

ParseOutcome ParseSession::parse(const std::string& key, std::string text) {
  if (isLiterateFile(key)) text = unlit(text).text;
  std::string grammar = grammarText(text);
  std::lock_guard lock(mutex_);
  ParseOutcome out;
  auto it = documents_.find(key);
  TsTree tree;
  if (it != documents_.end() && it->second.tree) {
    TSInputEdit edit = textEdit(it->second.grammar, grammar);
    ts_tree_edit(it->second.tree.get(), &edit);
    tree = parser_.parse(grammar, it->second.tree.get());
    out.incremental = static_cast<bool>(tree);
  }
  if (!tree) tree = parser_.parse(grammar); // no old tree, or it did not serve
  if (!tree) {
    documents_.erase(key);
    out.module.problems.push_back(
        ParseProblem{ParseProblemKind::Unexpected, "parser gave no tree", {}});
    return out;
  }
  Document& doc = documents_[key];
  doc.text = std::move(text);
  doc.grammar = std::move(grammar);
  doc.tree = std::move(tree);
  out.module = buildParsedModule(doc.tree.get(), doc.text, parser_);
  return out;
}

void ParseSession::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  documents_.erase(key);
}

} // namespace ghc
