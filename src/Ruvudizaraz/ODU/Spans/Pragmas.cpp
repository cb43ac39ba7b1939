// The next-pragma scan.
#include "Ruvudizaraz/ODU/Spans/Pragmas.hpp"

#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "ghc/HeaderLexer.hpp"
#include "ghc/Positions.hpp"

#include <fmt/format.h>

namespace Ruvudizaraz::ODU::Spans::Pragmas {
namespace {

// Follows Haskell's derived Show: a record is wrapped only as a constructor's argument, which
// callers signal with precedence 11.
std::string paren(int precedence, std::string s) {
  return precedence > 10 ? "(" + s + ")" : s;
}

std::string showPosition(const lsp::Position& p) {
  return fmt::format("Position {{_line = {}, _character = {}}}", p.line, p.character);
}

// The opening quote is put into `text` here, the closing one comes from the format string below.
// Only line feeds, quotes and backslashes are escaped.
std::string showTextEdit(const lsp::TextEdit& e) {
  std::string text = "\"";
  for (char c : e.newText) {
    if (c == '\n')
      text += "\\n";
    else if (c == '"' || c == '\\')
      text += std::string("\\") + c;
    else
      text += c;
  }
  return fmt::format("TextEdit {{_range = Range {{_start = {}, _end = {}}}, _newText = {}\"}}",
                     showPosition(e.range.start), showPosition(e.range.end), text);
}

// The token classes of the scan, by the token's text.
enum class Class { P, HB, B, HL, L, H, O, Skip };

// Documentation is told by the exact opening characters, not by the lexer's kind: "{-|" and "-- |"
// count, while "{- |" and "--|" are plain comments.
Class classify(const ghc::HeaderToken& t) {
  using K = ghc::HeaderTokenKind;
  switch (t.kind) {
  case K::Pragma:
    return Class::P;
  case K::LinePragma:
    return Class::Skip; // moves GHC's idea of the position, never ours
  case K::BlockComment:
  case K::DocBlockComment:
    return t.text.starts_with("{-|") ? Class::HB : Class::B;
  case K::LineComment:
  case K::DocLineComment:
    return t.text.starts_with("-- |") ? Class::HL : Class::L;
  case K::CppLine:
    return Class::H; // the token covers the rest of its line too
  case K::Other:
  case K::EndOfInput:
    return Class::O;
  }
  return Class::O;
}

// `text` is a view, so anything a parser state keeps from a token must be copied, as the split
// edits do.
struct Token {
  Class cls;
  lsp::Position start, end;
  std::string_view text;
};

// The first line of a comment (without a carriage return before its line
// feed) and its length in UTF-16 units.
std::pair<std::string_view, lsp::UInt> firstLine(std::string_view t) {
  std::string_view line = t.substr(0, t.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  lsp::UInt n = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto b = static_cast<unsigned char>(line[i]);
    // Continuation bytes add nothing, and a four-byte character counts two units for its surrogate
    // pair: "-- é" is five bytes but four units.
    if ((b & 0xC0) == 0x80) continue;
    n += b >= 0xF0 ? 2 : 1;
  }
  return {line, n};
}

// Holds no scan state: each step takes the state by value and returns the next one, so tokens must
// be fed in source order.
class Scan {
public:
  explicit Scan(const ghc::SourceLines& lines) : lines_(lines) {}

  ParserState step(ParserStateNotDone st, const Token& t) const {
    const int s = static_cast<int>(t.start.line), e = static_cast<int>(t.end.line);
    if (t.cls == Class::H) {
      // A preprocessor line changes nothing else; a pending split and the mode survive it.
      st.isLastTokenHash = true;
      return st;
    }
    st.isLastTokenHash = false;
    // The first real token closes the header, and what was found so far is the answer.
    if (t.cls == Class::O) return ParserStateDone{st.nextPragma};
    auto& split = st.nextPragma.lineSplitTextEdits;
    // True when the pending split's deleted text ends on the line where this token starts, so
    // leaving the token behind would tear the line apart.
    const bool continues =
        split && static_cast<int>(split->lineSplitDeleteTextEdit.range.end.line) == s;
    auto moveAfter = [&] {
      st.nextPragma.nextPragmaLine = e + 1;
      split.reset();
    };
    auto startSplit = [&] { split = newSplit(t); };
    // After a pragma or documentation a comment joins a pending split, or
    // starts one where startHere says; a block comment not moved records
    // its line.
    auto joinOrStart = [&](bool startHere, bool block) {
      if (continues)
        split = extended(*split, t);
      else if (startHere)
        startSplit();
      else if (block)
        st.lastBlockCommentLine = e;
    };
    const bool block = t.cls == Class::HB || t.cls == Class::B;
    const bool doc = t.cls == Class::HB || t.cls == Class::HL;
    if (t.cls == Class::P) {
      st.mode = Mode::ModePragma;
      moveAfter();
      st.lastPragmaLine = e;
    } else if (st.mode == Mode::ModeInitial) {
      // Documentation first: nothing but a pragma moves the answer any more.
      st.mode = doc ? Mode::ModeHaddock : Mode::ModeComment;
      if (!doc) moveAfter();
      if (!doc && block) st.lastBlockCommentLine = e;
    } else if (st.mode == Mode::ModeComment) {
      if (doc && s == st.lastBlockCommentLine) {
        startSplit();
        st.mode = Mode::ModeHaddock;
      } else {
        moveAfter();
        if (block) st.lastBlockCommentLine = e;
      }
    } else if (st.mode == Mode::ModeHaddock) {
      joinOrStart(false, block);
    } else { // ModePragma
      bool onPragmaLine = s == st.lastPragmaLine;
      joinOrStart(doc ? onPragmaLine : t.cls == Class::B && onPragmaLine && e > s, block);
    }
    return st;
  }

private:
  // The comment's first line moves to the start of the next line.
  LineSplitTextEdits newSplit(const Token& t) const {
    auto [line, n] = firstLine(t.text);
    lsp::Position at{t.start.line + 1, 0};
    return {lsp::TextEdit{{at, at}, std::string(line) + "\n"},
            lsp::TextEdit{{t.start, {t.start.line, t.start.character + n}}, ""}};
  }

  // The comment joins the moved text with the text that separated them in
  // the source (a tab stays a tab).
  LineSplitTextEdits extended(LineSplitTextEdits split, const Token& t) const {
    auto [line, n] = firstLine(t.text);
    const lsp::Position d = split.lineSplitDeleteTextEdit.range.end;
    std::string separator;
    if (auto text = lines_.line(t.start.line)) {
      // Editor columns count UTF-16 units, so both are turned into byte offsets before slicing.
      // Comments that touch give equal offsets and no separator.
      std::size_t from = ghc::utf16ToByteOffset(*text, d.character);
      std::size_t to = ghc::utf16ToByteOffset(*text, t.start.character);
      if (from < to) separator = std::string(text->substr(from, to - from));
    }
    std::string& moved = split.lineSplitInsertTextEdit.newText;
    // Takes off the line feed that ended the moved text; it is put back after the joined comment.
    moved.pop_back();
    moved += separator;
    moved += line;
    moved += '\n';
    // Only the first line of a longer comment moves, so the deletion ends there. A later token on
    // that comment's last line therefore doesn't count as continuing the split.
    split.lineSplitDeleteTextEdit.range.end =
        t.end.line > t.start.line ? lsp::Position{t.start.line, t.start.character + n} : t.end;
    return split;
  }

  // Borrowed: the lines must outlive the scan.
  const ghc::SourceLines& lines_;
};

} // namespace

std::string showMode(Mode m) {
  switch (m) {
  case Mode::ModePragma:
    return "ModePragma";
  case Mode::ModeHaddock:
    return "ModeHaddock";
  case Mode::ModeComment:
    return "ModeComment";
  case Mode::ModeInitial:
    return "ModeInitial";
  }
  return "ModeInitial";
}

std::string showLineSplitTextEdits(const LineSplitTextEdits& e, int precedence) {
  return paren(precedence, fmt::format("LineSplitTextEdits {{lineSplitInsertTextEdit = {}, "
                                       "lineSplitDeleteTextEdit = {}}}",
                                       showTextEdit(e.lineSplitInsertTextEdit),
                                       showTextEdit(e.lineSplitDeleteTextEdit)));
}

std::string showNextPragmaInfo(const NextPragmaInfo& i, int precedence) {
  // Precedence 11 puts the inner record in parentheses after "Just".
  std::string split = i.lineSplitTextEdits
                          ? "Just " + showLineSplitTextEdits(*i.lineSplitTextEdits, 11)
                          : std::string("Nothing");
  return paren(precedence,
               fmt::format("NextPragmaInfo {{nextPragmaLine = {}, lineSplitTextEdits = {}}}",
                           i.nextPragmaLine, split));
}

std::string showParserState(const ParserState& s, int precedence) {
  if (const auto* d = std::get_if<ParserStateDone>(&s))
    return paren(precedence,
                 "ParserStateDone {nextPragma = " + showNextPragmaInfo(d->nextPragma) + "}");
  const auto& n = std::get<ParserStateNotDone>(s);
  return paren(precedence,
               fmt::format("ParserStateNotDone {{nextPragma = {}, mode = {}, "
                           "lastBlockCommentLine = {}, lastPragmaLine = {}, isLastTokenHash = {}}}",
                           showNextPragmaInfo(n.nextPragma), showMode(n.mode),
                           n.lastBlockCommentLine, n.lastPragmaLine,
                           n.isLastTokenHash ? "True" : "False"));
}

// Consumes blanks, line feeds and shebang lines until something else appears. For "#!/bin/sh", a
// line feed and "module", '#' sets the flag, '!' cuts the rest of the line and sets nextPragmaLine
// to 1, the line feed raises newlineCount to 1, and 'm' ends the loop. Blank lines raise only
// newlineCount, so they don't move the answer by themselves.
ShebangParserState parseShebangs(ShebangParserState st) {
  for (;;) {
    if (st.buffer.empty()) return st;
    std::size_t i = 0;
    while (i < st.buffer.size() && (st.buffer[i] == ' ' || st.buffer[i] == '\t'))
      ++i;
    // A buffer holding only blanks gives '\0', which falls to the last branch and ends the loop.
    char c = i < st.buffer.size() ? st.buffer[i] : '\0';
    if (c == '#') {
      st.prevCharIsHash = true;
      st.buffer.remove_prefix(i + 1);
    } else if (c == '\n') {
      ++st.newlineCount;
      st.buffer.remove_prefix(i + 1);
    } else if (c == '!' && st.prevCharIsHash) {
      std::size_t nl = st.buffer.find('\n', i);
      // The line feed is left in the buffer so that the branch above counts it; without one the
      // buffer becomes empty.
      st.buffer.remove_prefix(nl == std::string_view::npos ? st.buffer.size() : nl);
      st.nextPragmaLine = st.newlineCount + 1;
    } else {
      return st;
    }
  }
}

NextPragmaInfo getNextPragmaInfo(const ghc::DynFlags&, const std::optional<std::string>& text) {
  if (!text) return {};
  const int afterShebangs = parseShebangs({0, 0, false, *text}).nextPragmaLine;
  ghc::HeaderScan scan = ghc::lexHeader(*text);
  // A pragma above the shebang would stop the script from running: an
  // unreadable header still answers below the shebang lines.
  if (scan.error && scan.error->lexical) return {afterShebangs, std::nullopt};
  // Lines of the header alone: the scan never looks past its last token,
  // and indexing a long module's body would cost more than the scan.
  std::string_view header = *text;
  // Cuts the text after the line holding the last token's end. With no tokens the text stays
  // whole, and the answer is the line below the shebangs.
  if (!scan.tokens.empty()) {
    std::size_t nl = header.find('\n', scan.tokens.back().span.endByte);
    if (nl != std::string_view::npos) header = header.substr(0, nl + 1);
  }
  ghc::SourceLines lines(header);
  Scan machine(lines);
  ParserStateNotDone start;
  start.nextPragma.nextPragmaLine = afterShebangs;
  ParserState state = start;
  for (const auto& tok : scan.tokens) {
    Class cls = classify(tok);
    if (cls == Class::Skip) continue;
    auto pos = [&](int line, int col) {
      auto p = ghc::toLspPosition(lines, {line, col});
      return lsp::Position{p.line, p.character};
    };
    Token t{cls, pos(tok.span.startLine, tok.span.startCol), pos(tok.span.endLine, tok.span.endCol),
            tok.text};
    // std::get throws on a finished state, so the break right after this is what keeps the loop
    // valid.
    state = machine.step(std::get<ParserStateNotDone>(state), t);
    if (std::holds_alternative<ParserStateDone>(state)) break;
  }
  // Both states carry the answer, so running out of tokens is the same as being stopped by one.
  return std::visit([](const auto& s) { return s.nextPragma; }, state);
}

std::string extensionFlagName(std::string_view extension) {
  if (extension == "Cpp") return "CPP";
  if (extension == "RecordPuns") return "NamedFieldPuns";
  return std::string(extension);
}

lsp::TextEdit insertNewPragma(const NextPragmaInfo& info, std::string_view extension) {
  std::string text = "{-# LANGUAGE " + extensionFlagName(extension) + " #-}\n";
  if (info.lineSplitTextEdits)
    return {info.lineSplitTextEdits->lineSplitInsertTextEdit.range, text};
  lsp::Position at{static_cast<lsp::UInt>(info.nextPragmaLine), 0};
  return {{at, at}, std::move(text)};
}

// Runs two actions in turn, the session for its flags and then the contents. A plugin error is
// returned to the caller, while a failed action goes to raiseFailure.
Core::PluginUtils::PluginResult<NextPragmaInfo>
getFirstPragma(const vesk::plugin::PluginId& pluginId, Core::Shake::IdeState& ide,
               const lsp::NormalizedFilePath& file, std::stop_token st) {
  using Session = std::shared_ptr<const GHC::HscEnvEq>;
  using SessionResult = Core::PluginUtils::PluginResult<Session>;
  auto session = Core::Service::runAction<SessionResult>(
      pluginId.text + ".GhcSession", ide,
      [file](vesk::graph::Action& a) -> SessionResult {
        // Accepts a stale session; only the value is kept, not what is paired with it.
        auto r = Core::PluginUtils::useWithStaleE(a, Core::GhcSession{}, file);
        if (auto* e = std::get_if<vesk::plugin::PluginError>(&r)) return *e;
        return std::get<1>(r).first;
      },
      st);
  if (!session.ok()) Core::Shake::raiseFailure(session.failure(), st);
  if (auto* e = std::get_if<vesk::plugin::PluginError>(&session.value())) return *e;
  Session env = std::get<Session>(session.value());

  auto contents = Core::Service::runAction<std::optional<std::string>>(
      pluginId.text + ".GetFileContents", ide,
      [file](vesk::graph::Action& a) { return Core::FileStore::getFileContents(a, file).second; },
      st);
  if (!contents.ok()) Core::Shake::raiseFailure(contents.failure(), st);
  std::optional<std::string> text = contents.value();
  // When the action yields no text, the file's bytes are read by path instead.
  if (!text) text = Core::readFileBytes(file.path);
  return getNextPragmaInfo(env->hscEnv().hsc_dflags, text);
}

} // namespace Ruvudizaraz::ODU::Spans::Pragmas
