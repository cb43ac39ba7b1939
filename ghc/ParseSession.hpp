// Keeps each document's last parse so that the next version is parsed
// incrementally. Top-level declarations begin on lines that start in
// column 1, so an edit inside the declarations touches only the chunks
// between two such lines: those are parsed again by tree-sitter (on
// included ranges of the new text), the declarations before them are kept
// and those after them are kept with their spans moved; an edit among the
// imports reparses the imports and the first declaration. An edit in the
// module header, a damaged document or a first parse parses the whole text.
//
// (The grammar's own edit-and-reparse reuses next to nothing of the old
// tree with this grammar: a one-character edit costs about as much as a
// full parse, so it is not used.)
#pragma once

#include "ghc/Parse.hpp"
#include "ghc/TreeSitter.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ghc {

struct ParseOutcome {
  std::shared_ptr<const ParsedModule> module;
  bool incremental = false; // only the edited chunks were parsed
};

// The edit that turns oldText into newText: common prefix and suffix kept,
// both ending on character boundaries.
TSInputEdit textEdit(std::string_view oldText, std::string_view newText);

// Thread-safe: one lock guards the parser and the documents; parses of
// different documents run one after another.
class ParseSession {
public:
  // Parses text as the new version of the document key (a path or URI).
  // Literate sources (by key) are unlit first.
  ParseOutcome parse(const std::string& key, std::string text);
  // Drops the document (closed document).
  void forget(const std::string& key);

private:
  struct Document {
    std::string grammar; // as the grammar saw it
    std::shared_ptr<const ParsedModule> model;
  };
  std::shared_ptr<const ParsedModule> reparseChunks(const Document& doc, const std::string& text,
                                                    const std::string& grammar);

  std::mutex mutex_;
  TsParser parser_;
  std::map<std::string, Document> documents_;
};

} // namespace ghc
