// Where a new LANGUAGE pragma goes in a module, for plugins that add an
// extension: after shebang lines, the last header pragma and ordinary
// leading comments, but above documentation comments, so that those stay
// attached to what they document. When a comment that must stay below the
// new pragma shares a line with the last pragma (or with an ordinary block
// comment before it), that line is split: the comment moves to the start of
// the next line and the pragma is inserted there.
//
// The scan walks the header lexer's tokens (ghc/HeaderLexer) up to the first
// token that is neither a comment, a pragma nor a CPP line; it never parses
// the module. Positions are the edited file's own lines (a LINE pragma does
// not move them) in UTF-16 characters.
//
// Nothing in the server calls this module: it is interface for plugins. All
// functions but getFirstPragma are pure and may run on any thread.
#pragma once

#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"
#include "ghc/DynFlags.hpp"
#include "lsp/ProtocolDocument.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Ruvudizaraz::ODU::Spans::Pragmas {

// Lines are 0-based; -1 stands for no such line yet.
struct LineSplitTextEdits {
  lsp::TextEdit lineSplitInsertTextEdit; // empty range at character 0 of a line
  lsp::TextEdit lineSplitDeleteTextEdit; // its new text is always empty
};

struct NextPragmaInfo {
  int nextPragmaLine = 0;
  std::optional<LineSplitTextEdits> lineSplitTextEdits;
};

enum class Mode { ModePragma, ModeHaddock, ModeComment, ModeInitial };

struct ParserStateNotDone {
  NextPragmaInfo nextPragma;
  Mode mode = Mode::ModeInitial;
  int lastBlockCommentLine = -1; // end line of the last ordinary block comment
  int lastPragmaLine = -1;       // end line of the last pragma
  bool isLastTokenHash = false;  // the token just seen began a '#' line
};
struct ParserStateDone {
  NextPragmaInfo nextPragma;
};
using ParserState = std::variant<ParserStateNotDone, ParserStateDone>;

// The shebang step. buffer is the text not yet read.
struct ShebangParserState {
  int nextPragmaLine = 0; // the line after the last shebang line found
  int newlineCount = 0;   // line feeds read so far: the current 0-based line
  bool prevCharIsHash = false;
  std::string_view buffer;
};

// The derived text forms ("NextPragmaInfo {nextPragmaLine = 1, ...}").
std::string showMode(Mode m);
std::string showLineSplitTextEdits(const LineSplitTextEdits& e, int precedence = 0);
std::string showNextPragmaInfo(const NextPragmaInfo& i, int precedence = 0);
std::string showParserState(const ParserState& s, int precedence = 0);

// Passes over blank lines and lines that start (after blanks) with "#!";
// once a '#' has been seen, a later line starting with '!' counts too.
ShebangParserState parseShebangs(ShebangParserState state);

// settings are the file's session flags; text its contents (none: line 0).
// A header the lexer cannot read (an unterminated comment) answers the line
// after the shebang lines, without a split.
NextPragmaInfo getNextPragmaInfo(const ghc::DynFlags& settings,
                                 const std::optional<std::string>& text);

// The flag spelling of one of GHC's language extensions given by its
// constructor name (or already by a flag name): "Cpp" is written "CPP" and
// "RecordPuns" "NamedFieldPuns"; every other constructor is its own flag.
std::string extensionFlagName(std::string_view extension);

// "{-# LANGUAGE <flag> #-}\n" where the split re-inserts its comment, else at
// the start of nextPragmaLine. The split's own edits are not included: send
// them with it.
lsp::TextEdit insertNewPragma(const NextPragmaInfo& info, std::string_view extension);

// The session's flags and the file's text through two queued actions named
// "<plugin id>.GhcSession" and "<plugin id>.GetFileContents"; a file without
// a session is the rule's PluginRuleFailed and nothing more is queued. A file
// that is not open is read from disk. st withdraws a queued action.
Core::PluginUtils::PluginResult<NextPragmaInfo>
getFirstPragma(const vesk::plugin::PluginId& pluginId, Core::Shake::IdeState& ide,
               const lsp::NormalizedFilePath& file, std::stop_token st = {});

} // namespace Ruvudizaraz::ODU::Spans::Pragmas
