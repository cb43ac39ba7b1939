// Compiler places and failures as the editor sees them: spans to LSP positions,
// ranges and locations and back, containment tests, compiler messages to file
// diagnostics, and compiler exceptions and source errors caught as
// diagnostics.
//
// Every column conversion has the line's text at hand (ghc/Positions): GHC
// counts code points with tabs to the next multiple of 8, LSP counts UTF-16
// units. Where no text of the file is known, a column counts one unit, which
// is exact for ASCII lines without tabs. Lines follow the protocol's
// arithmetic: compiler line 0 becomes 2147483647 and back, nothing clamped.
//
// Thread-safety: pure functions over values; `DiskTexts` is not synchronised.
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/Diagnostics.hpp"
#include "ghc/DriverOutcome.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/Name.hpp"
#include "ghc/Positions.hpp"
#include "ghc/PprDoc.hpp"
#include "ghc/ProcessGhc.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {

using Types::FileDiagnostic;
using Types::NormalizedFilePath;
using Types::Position;
using Types::Range;

// A compiler location: file, 1-based line and column.
struct RealSrcLoc {
  ghc::FastString srcLocFile;
  std::int32_t srcLocLine = 1;
  std::int32_t srcLocCol = 1;
  friend bool operator==(const RealSrcLoc&, const RealSrcLoc&) = default;
};

// The text of the file a span names, or null when it is not known.
using TextOf = std::function<const ghc::SourceLines*(std::string_view file)>;

// No file's text is known: every column counts one unit.
const TextOf& noTexts();
// One file's text; other files unknown. `lines` must outlive the result.
TextOf textOf(std::string file, const ghc::SourceLines& lines);

// Reads each file named by a span once from disk. Not synchronised; use one
// per conversion batch.
class DiskTexts {
public:
  // Texts given here (the editor's buffers) win over the disk.
  void setText(std::string file, std::string text);
  const ghc::SourceLines* get(std::string_view file);
  TextOf asTextOf();

private:
  struct Entry {
    std::unique_ptr<std::string> text;
    std::unique_ptr<ghc::SourceLines> lines;
  };
  std::map<std::string, Entry, std::less<>> files_;
};

// --- spans to positions -----------------------------------------------------------------------

Position realSrcLocToPosition(const TextOf& texts, const RealSrcLoc& loc);
Range realSrcSpanToRange(const TextOf& texts, const ghc::RealSrcSpan& span);
lsp::Location realSrcSpanToLocation(const TextOf& texts, const ghc::RealSrcSpan& span);
std::optional<Range> srcSpanToRange(const TextOf& texts, const ghc::SrcSpan& span);
std::optional<lsp::Location> srcSpanToLocation(const TextOf& texts, const ghc::SrcSpan& span);
// The span's file name, not normalised; none for an unhelpful span.
std::optional<std::string> srcSpanToFilename(const ghc::SrcSpan& span);
std::optional<ghc::RealSrcSpan> realSpan(const ghc::SrcSpan& span);

// Both ends included; false for an unhelpful span.
bool isInsideSrcSpan(const TextOf& texts, Position p, const ghc::SrcSpan& span);
// None for an unhelpful span.
std::optional<bool> spanContainsRange(const TextOf& texts, const ghc::SrcSpan& span,
                                      const Range& range);

// --- positions to spans -----------------------------------------------------------------------

// The file is named by the normalised path's text; `lines` is that file's text.
RealSrcLoc positionToRealSrcLoc(const ghc::SourceLines* lines, ghc::Interner& interner,
                                const NormalizedFilePath& file, Position p);
ghc::RealSrcSpan rangeToRealSrcSpan(const ghc::SourceLines* lines, ghc::Interner& interner,
                                    const NormalizedFilePath& file, const Range& r);
ghc::SrcSpan rangeToSrcSpan(const ghc::SourceLines* lines, ghc::Interner& interner,
                            const NormalizedFilePath& file, const Range& r);

ghc::SrcSpan noSpan(ghc::Interner& interner, std::string_view reason);
ghc::RealSrcSpan zeroSpan(ghc::FastString file);

// A span read from the compiler's text form (`Types::readSrcSpan`) as the
// compiler's span; none when a number does not fit the compiler's 32 bits.
std::optional<ghc::RealSrcSpan> toRealSrcSpan(ghc::Interner& interner, const Types::RealSrcSpan& s);

// The span GHC reports a message at, as a compiler span.
ghc::SrcSpan toSrcSpan(ghc::Interner& interner, const std::optional<ghc::GhcSpan>& span);

// --- compiler messages ------------------------------------------------------------------------

enum class Severity { SevIgnore, SevWarning, SevError };

// A compiler message: span, its payload as bullets (already rendered by the
// compiler, which printed names under its own qualification), severity.
struct MsgEnvelope {
  ghc::SrcSpan errMsgSpan;
  std::vector<std::string> errMsgDiagnostic;
  Severity errMsgSeverity = Severity::SevError;
};

// GHC's severity of a decoded message: warnings stay warnings, errors and
// fatal messages are errors, plain output is ignored.
Severity fromGhcSeverity(ghc::Severity s);
MsgEnvelope toMsgEnvelope(ghc::Interner& interner, const ghc::GhcMessage& m);

std::optional<lsp::DiagnosticSeverity> toDSeverity(Severity s);

// The bullets of a message as GHC lays them out: one bullet bare, several
// each after "• " with their continuation lines indented under it.
std::string formatErrorWithQual(const ghc::DynFlags& settings, const MsgEnvelope& envelope);

FileDiagnostic diagFromText(const TextOf& texts, std::string source, lsp::DiagnosticSeverity sev,
                            const ghc::SrcSpan& span, std::string message);
std::vector<FileDiagnostic> diagFromErrMsg(const TextOf& texts, const std::string& source,
                                           const ghc::DynFlags& settings, const MsgEnvelope& m);
std::vector<FileDiagnostic> diagFromErrMsgs(const TextOf& texts, const std::string& source,
                                            const ghc::DynFlags& settings,
                                            const std::vector<MsgEnvelope>& bag);
std::vector<FileDiagnostic> diagFromString(const TextOf& texts, std::string source,
                                           lsp::DiagnosticSeverity sev, const ghc::SrcSpan& span,
                                           std::string message);
std::vector<FileDiagnostic>
diagFromStrings(const TextOf& texts, const std::string& source, lsp::DiagnosticSeverity sev,
                const std::vector<std::pair<ghc::SrcSpan, std::string>>& pairs);

// --- compiler exceptions ----------------------------------------------------------------------

namespace ghcexception {
struct Signal {
  int signal;
};
struct UsageError {
  std::string text;
};
struct CmdLineError {
  std::string text;
};
struct Panic {
  std::string text;
};
struct PprPanic {
  std::string text;
  ghc::ppr::Doc doc;
};
struct Sorry {
  std::string text;
};
struct PprSorry {
  std::string text;
  ghc::ppr::Doc doc;
};
struct InstallationError {
  std::string text;
};
struct ProgramError {
  std::string text;
};
struct PprProgramError {
  std::string text;
  ghc::ppr::Doc doc;
};
} // namespace ghcexception

using GhcException =
    std::variant<ghcexception::Signal, ghcexception::UsageError, ghcexception::CmdLineError,
                 ghcexception::Panic, ghcexception::PprPanic, ghcexception::Sorry,
                 ghcexception::PprSorry, ghcexception::InstallationError,
                 ghcexception::ProgramError, ghcexception::PprProgramError>;

// A compile that failed on the user's source: its messages.
struct SourceError {
  std::vector<MsgEnvelope> srcErrorMessages;
};

// The message text of an exception; documents render at the settings' line
// length (-dppr-cols, 100 by default).
std::string ghcExceptionText(const ghc::DynFlags& settings, const GhcException& e);
// One error at "<unknown>", `noRange`, with the exception's text.
std::vector<FileDiagnostic> diagFromGhcException(const std::string& source,
                                                 const ghc::DynFlags& settings,
                                                 const GhcException& e);

// What a step that drives the compiler produced.
template <class T> using CompilerResult = std::variant<T, SourceError, GhcException>;

// How a compiler run ended, classified the way the compiler library would
// have thrown: a run killed by a signal is `Signal`, a panic is `Panic`, a
// command-line complaint `CmdLineError`, a compiler that cannot start an
// `InstallationError`; a run that reported errors is a `SourceError`
// carrying every message; otherwise the run itself.
CompilerResult<ghc::GhcRun> classifyRun(ghc::Interner& interner, ghc::GhcRun run);

// The value, or the diagnostics of a source error or compiler exception.
// Other failures (C++ exceptions) pass through unchanged.
template <class T, class Action>
ghc::Outcome<T, std::vector<FileDiagnostic>> catchSrcErrors(const ghc::DynFlags& settings,
                                                            const std::string& source,
                                                            const TextOf& texts, Action&& action) {
  CompilerResult<T> r = std::forward<Action>(action)();
  if (auto* v = std::get_if<0>(&r))
    return ghc::Outcome<T, std::vector<FileDiagnostic>>(std::move(*v));
  if (auto* e = std::get_if<SourceError>(&r))
    return ghc::Outcome<T, std::vector<FileDiagnostic>>(
        diagFromErrMsgs(texts, source, settings, e->srcErrorMessages));
  return ghc::Outcome<T, std::vector<FileDiagnostic>>(
      diagFromGhcException(source, settings, std::get<GhcException>(r)));
}

} // namespace Ruvudizaraz::ODU::GHC
