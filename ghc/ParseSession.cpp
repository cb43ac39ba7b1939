// Incremental reparsing of open documents.
#include "ghc/ParseSession.hpp"

#include "ghc/SyntaxShift.hpp"
#include "ghc/Unlit.hpp"

#include <algorithm>

namespace ghc {
namespace {

// Counts the newlines before offset for the row, and takes the bytes after the last one for the
// column. Both are 0-based: in "ab\ncd", offset 4 is row 1, column 1.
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

// Finds the one replaced range by stripping the common prefix and then the common suffix. From
// "ab" to "aab" the prefix is 1 and the suffix 1, so start is 1, the old end 1 and the new end 2:
// one byte inserted.
TSInputEdit textEdit(std::string_view oldText, std::string_view newText) {
  size_t limit = std::min(oldText.size(), newText.size());
  size_t prefix = 0;
  while (prefix < limit && oldText[prefix] == newText[prefix])
    ++prefix;
  // Keep the edit on character boundaries.
  auto continuation = [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; };
  while (prefix > 0 && ((prefix < oldText.size() && continuation(oldText[prefix])) ||
                        (prefix < newText.size() && continuation(newText[prefix]))))
    --prefix;
  size_t suffix = 0;
  // The suffix may not reach back into the prefix. From "aa" to "aaa" the prefix takes both old
  // bytes; an unbounded suffix would put the old end before the start.
  while (suffix < limit - prefix &&
         oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
    ++suffix;
  while (suffix > 0 && (continuation(oldText[oldText.size() - suffix]) ||
                        continuation(newText[newText.size() - suffix])))
    --suffix;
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

// Reparses only the top-level chunks around the edit and splices the result between the old
// model's untouched parts. A null result is no error: parse() then parses the whole text. It uses
// parser_, so the caller must hold mutex_.
std::shared_ptr<const ParsedModule> ParseSession::reparseChunks(const Document& doc,
                                                                const std::string& text,
                                                                const std::string& grammar) {
  const ParsedModule& old = *doc.model;
  // The grammar's error recovery depends on the context it sees, so a chunk
  // with errors parsed alone may come out otherwise than in a full parse:
  // damaged documents are parsed whole, the same text giving the same model.
  if (old.parseFailed() || old.declarations.empty()) return nullptr;
  TSInputEdit e = textEdit(doc.grammar, grammar);
  const SyntaxSpan& first = old.declarations.front().span;
  // Signed, since a deletion makes it negative. An old offset behind the edit plus delta is its
  // new offset; offsets before the edit are the same in both texts.
  int64_t delta = static_cast<int64_t>(e.new_end_byte) - static_cast<int64_t>(e.old_end_byte);
  // An edit up to the first declaration reparses the imports with it.
  bool inImports = e.start_byte <= first.startByte;
  auto firstNow = static_cast<uint32_t>(inImports ? first.startByte + delta : first.startByte);
  if (inImports && e.old_end_byte > first.startByte) return nullptr; // runs into the declaration
  // These are offsets in the new text, so they compare directly with rs and re; old spans behind
  // the edit need delta first.
  std::vector<uint32_t> starts = topLevelStarts(grammar, firstNow, first.startCol);
  LineIndex index(grammar);
  auto lineStartOf = [&](uint32_t b) { return index.lineStart(index.location(b).first); };
  auto nextStart = [&](uint32_t at) {
    auto it = std::lower_bound(starts.begin(), starts.end(), at);
    return it == starts.end() ? static_cast<uint32_t>(grammar.size()) : *it;
  };

  // The chunks around the edit and the one after them (whose documentation
  // comment may stand in the edited chunk), widened below to whole old
  // declarations: a function's equations may stand in several chunks.
  uint32_t rs = 0;
  uint32_t re = 0;
  if (inImports) {
    if (old.header) {
      if (e.start_byte <= old.header->span.endByte) return nullptr; // the header itself
      rs = index.lineStart(old.header->span.endLine + 1);
      if (rs > e.start_byte) return nullptr; // on the header's last line
    }
    // The + 1 steps over the first declaration's own start, so the region holds the imports and
    // that declaration's chunk.
    re = nextStart(firstNow + 1);
  } else {
    auto before = std::upper_bound(starts.begin(), starts.end(), e.start_byte);
    if (before == starts.begin()) return nullptr;
    rs = *(before - 1);
    // With starts at 20, 40 and 60 and an edit ending at 27, re becomes 40 here and 60 on the next
    // line.
    re = nextStart(e.new_end_byte + 1);
    if (re < grammar.size()) re = nextStart(re + 1);
  }
  // Taking in one declaration can make the region cut another, so this repeats until nothing
  // changes. It ends because rs only falls and re only grows.
  for (bool changed = true; changed;) {
    changed = false;
    auto oldRe = static_cast<uint32_t>(re - delta);
    for (const auto& d : old.declarations) {
      if (d.span.startByte < oldRe && d.span.endByte > rs) {
        if (d.span.startByte < rs) rs = lineStartOf(d.span.startByte), changed = true;
        if (d.span.endByte > oldRe) {
          re = nextStart(static_cast<uint32_t>(d.span.endByte + delta));
          oldRe = static_cast<uint32_t>(re - delta);
          changed = true;
        }
      }
    }
  }
  if (!inImports) {
    // Start right after the declaration before the region, so that the
    // comments documenting the region's first declaration are parsed with it.
    const Declaration* prev = nullptr;
    for (const auto& d : old.declarations)
      if (d.span.endByte <= rs) prev = &d;
    // An edit inside the first declaration has nothing before it to start from, and is left to the
    // full parse.
    if (prev == nullptr) return nullptr;
    rs = std::min(rs, index.lineStart(prev->span.endLine + 1));
  }
  // The region's end in old offsets: what starts there or later is kept and shifted.
  auto oldRe = static_cast<uint32_t>(re - delta);

  auto point = [&](uint32_t b) {
    int line = index.location(b).first;
    // LineIndex counts lines from 1, TSPoint rows from 0.
    return TSPoint{static_cast<uint32_t>(line - 1), b - index.lineStart(line)};
  };
  TsTree sub = parser_.parseRange(grammar, TSRange{point(rs), point(re), rs, re});
  if (!sub) return nullptr;
  ParsedModule region = buildParsedModule(sub.get(), text, parser_);
  // A header, an import below the declarations or a parse error means the region cannot stand
  // alone, so the whole text is parsed.
  if (region.header || (!inImports && !region.imports.empty()) || region.parseFailed())
    return nullptr;

  std::string_view oldText = doc.grammar;
  std::string_view newText = grammar;
  auto newlines = [](std::string_view s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  };
  // Replacing one line break by three moves everything behind the edit down by 2 lines.
  int lines = newlines(newText.substr(e.start_byte, e.new_end_byte - e.start_byte)) -
              newlines(oldText.substr(e.start_byte, e.old_end_byte - e.start_byte));

  auto m = std::make_shared<ParsedModule>();
  m->header = old.header;
  m->imports = inImports ? std::move(region.imports) : old.imports;
  // Old declarations before the region, the region's own and the shifted rest are appended in
  // source order, so appendDeclaration can also merge equations that meet at a seam.
  for (const auto& d : old.declarations)
    if (d.span.endByte <= rs && d.span.startByte < rs) appendDeclaration(m->declarations, d);
  for (auto& d : region.declarations)
    appendDeclaration(m->declarations, std::move(d));
  for (const auto& d : old.declarations) {
    if (d.span.startByte < oldRe) continue;
    // A copy, because the old model is const and may still be held by earlier callers.
    Declaration moved = d;
    shiftDeclaration(moved, delta, lines);
    appendDeclaration(m->declarations, std::move(moved));
  }
  auto splice = [&](const auto& olds, auto& news, auto& out) {
    for (const auto& x : olds)
      if (x.span.startByte < rs) out.push_back(x);
    for (auto& x : news)
      out.push_back(std::move(x));
    for (const auto& x : olds) {
      if (x.span.startByte < oldRe) continue;
      auto moved = x;
      shiftSpan(moved.span, delta, lines);
      out.push_back(std::move(moved));
    }
  };
  splice(old.comments, region.comments, m->comments);
  splice(old.problems, region.problems, m->problems);
  return m;
}

ParseOutcome ParseSession::parse(const std::string& key, std::string text) {
  if (isLiterateFile(key)) text = unlit(text).text;
  std::string grammar = grammarText(text);
  // Guards parser_ and documents_; unlit and grammarText above need neither and run outside the
  // lock.
  std::lock_guard lock(mutex_);
  ParseOutcome out;
  auto it = documents_.find(key);
  if (it != documents_.end()) {
    out.module = reparseChunks(it->second, text, grammar);
    out.incremental = out.module != nullptr;
  }
  if (!out.module) {
    TsTree tree = parser_.parse(grammar);
    auto m = std::make_shared<ParsedModule>();
    if (tree)
      *m = buildParsedModule(tree.get(), text, parser_);
    else
      m->problems.push_back(ParseProblem{ParseProblemKind::Unexpected, "parser gave no tree", {}});
    out.module = std::move(m);
  }
  Document& doc = documents_[key];
  // Text and model are replaced together, even after a failed parse: the next edit is measured
  // against this text and applied to this model's spans.
  doc.grammar = std::move(grammar);
  doc.model = out.module;
  return out;
}

// The next parse of key is a full one. Models already handed out stay alive through their shared
// pointers.
void ParseSession::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  documents_.erase(key);
}

} // namespace ghc
