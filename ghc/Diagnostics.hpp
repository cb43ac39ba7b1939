// Decoding of what GHC writes when it compiles: the -ddump-json lines on
// stdout and the plain-text lines on stderr (command-line errors, fatal
// errors, failed phases), into messages with severity, span and, for
// warnings, the warning flag that caused them. Both compilers' forms are
// read: 9.0's JSON has "severity" and "reason", 9.6's one "messageClass"
// ("MCDiagnostic SevWarning WarningWithFlag Opt_WarnTabs Just GHC-94817"),
// and 9.6's plain headers carry the code ("error: [GHC-88464]").
#pragma once

#include "ghc/Positions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ghc {

// GHC's message severities (its Severity type), in its order.
enum class Severity { Output, Dump, Interactive, Info, Warning, Error, Fatal };

std::optional<Severity> parseSeverity(std::string_view sevName); // "SevWarning"...
std::string_view severityName(Severity s);

struct GhcMessage {
  std::optional<GhcSpan> span; // none: the message is about no place
  std::string text;
  Severity severity = Severity::Error;
  // The reason as GHC names it ("Opt_WarnUnusedMatches"), when it gave one.
  std::optional<std::string> reason;
  // The warning flag's name in GHC's warning table ("unused-matches"), when
  // the reason names a warning flag.
  std::optional<std::string> warningFlag;
  // GHC's code of the diagnostic ("GHC-88464"), which 9.6 gives most of
  // them; never part of the text.
  std::optional<std::string> diagnosticCode;

  bool isError() const { return severity == Severity::Error || severity == Severity::Fatal; }
  // "-W" and the flag's name, the code that flagged warnings carry.
  std::optional<std::string> code() const;
};

// The name of a warning flag in GHC's warning table, from its constructor
// ("Opt_WarnTabs" -> "tabs"): the table's first spelling of it. The
// supported compilers' tables agree on every constructor they share, so one
// answer serves both.
std::optional<std::string_view> warningFlagName(std::string_view constructor);
// The constructor of a warning flag from any of its spellings, in the table
// of `compilerVersion` (the newest table's for a version with none).
std::optional<std::string_view> warningFlagConstructor(std::string_view name,
                                                       std::string_view compilerVersion = {});
// Every spelling in the warning table of `compilerVersion` ("9.0.2",
// "9.6.6"), in table order; empty for a version with no table.
std::vector<std::pair<std::string_view, std::string_view>>
warningFlagTable(std::string_view compilerVersion);

// One -ddump-json line, or nothing when the line is not such a message.
// Lenient: GHC 9.0.2 writes characters above U+FFFF as "\u" with five hex
// digits, which strict JSON readers take for four digits and a character.
std::optional<GhcMessage> decodeJsonMessage(std::string_view line);

struct CompilerOutput {
  std::vector<GhcMessage> messages;
  // Lines that are neither JSON messages nor recognised plain messages.
  std::vector<std::string> otherLines;
};

// Decodes a compile's stdout (JSON lines) and stderr (plain lines). Messages
// keep their order within each stream, stdout's first.
CompilerOutput decodeCompilerOutput(std::string_view stdoutBytes, std::string_view stderrBytes);

// The plain-text messages in stderr, with the lines they do not explain.
CompilerOutput decodePlainMessages(std::string_view stderrBytes);

// Every message span that names `from` is made to name `to`: a compile of a
// temporary copy reports places in the real file.
void renameSpanFile(std::vector<GhcMessage>& messages, std::string_view from, std::string_view to);

} // namespace ghc
