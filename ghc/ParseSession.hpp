// Keeps each document's last tree and text so that the next version is
// parsed incrementally: the change between the two texts becomes one
// tree-sitter edit and the old tree's untouched subtrees are reused. With
// no previous tree the document is parsed in full.
#pragma once

#include "ghc/Parse.hpp"
#include "ghc/TreeSitter.hpp"

#include <map>
#include <mutex>
#include <string>

namespace ghc {

struct ParseOutcome {
  ParsedModule module;
  bool incremental = false; // an old tree was edited and reused
};

// The edit that turns oldText into newText: common prefix and suffix kept.
TSInputEdit textEdit(std::string_view oldText, std::string_view newText);

// Thread-safe: one lock guards the parser and the trees; parses of
// different documents run one after another.
class ParseSession {
public:
  // Parses text as the new version of the document key (a path or URI).
  // Literate sources (by key) are unlit first.
  ParseOutcome parse(const std::string& key, std::string text);
  // Drops the document's tree (closed document).
  void forget(const std::string& key);

private:
  struct Document {
    std::string text;    // as given (unlit)
    std::string grammar; // as the grammar saw it
    TsTree tree;
  };
  std::mutex mutex_;
  TsParser parser_;
  std::map<std::string, Document> documents_;
};

} // namespace ghc
