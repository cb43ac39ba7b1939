// Compiler spans, messages and exceptions to LSP places and diagnostics.
#include "Ruvudizaraz/ODU/GHC/Error.hpp"

#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <limits>

namespace Ruvudizaraz::ODU::GHC {
namespace {

// Converts places between the compiler's one-based lines and columns and the protocol's zero-based
// lines and UTF-16 characters, and turns messages, exceptions and finished runs into diagnostics.
// A TextOf supplies a file's lines for exact columns; where it has none, plain arithmetic wrapping
// at 2^31 takes over. DiskTexts is the caching source of such lines. classifyRun sorts a run into
// an exception, a set of error envelopes or the run itself, and the diagnostics made from
// envelopes, strings and exceptions are all built by diagFromText.
constexpr lsp::UInt kMaxUInt = lsp::kUIntModulus - 1;

// An empty TextOf and one that does not know the file both give null, which the conversions accept
// as "no text".
const ghc::SourceLines* lookup(const TextOf& texts, const ghc::FastString& file) {
  return texts ? texts(file.view()) : nullptr;
}

// Compiler line to protocol line: v - 1 modulo 2^31.
lsp::UInt lineToLsp(std::int64_t line) {
  return lsp::toUInt(line - 1);
}

// Compiler column to protocol character on the given line, through the line's
// text. A column below 1 follows the line rule (0 becomes 2147483647).
lsp::UInt columnToLsp(const ghc::SourceLines* lines, std::int64_t line, std::int64_t col) {
  if (col < 1) return lsp::toUInt(col - 1);
  std::string_view text;
  // SourceLines counts lines from 0. A line outside the text leaves `text` empty, and the column
  // is then converted against an empty line.
  if (lines && line >= 1) {
    if (auto l = lines->line(static_cast<std::size_t>(line - 1))) text = *l;
  }
  std::uint32_t u = ghc::ghcColumnToUtf16(text, static_cast<int>(col));
  // The converted value may use all 32 bits, while protocol numbers end at 2147483647, so larger
  // ones are capped.
  return u > kMaxUInt ? kMaxUInt : u;
}

// Protocol line to compiler line: + 1 wrapping at 2^31.
std::int32_t lineToGhc(lsp::UInt line) {
  // Undoes lineToLsp even at the edge: 2147483647 wraps to 0, the line it came from.
  return static_cast<std::int32_t>(lsp::addUInt(line, 1));
}

std::int32_t columnToGhc(const ghc::SourceLines* lines, lsp::UInt line, lsp::UInt character) {
  // The largest character is what column 0 turns into on the way out. It goes back to 0 by the
  // same wrap, before the text is consulted.
  if (character >= kMaxUInt) return static_cast<std::int32_t>(lsp::addUInt(character, 1));
  std::string_view text;
  if (lines) {
    if (auto l = lines->line(line)) text = *l;
  }
  return ghc::utf16ToGhcColumn(text, character);
}

std::string renderDoc(const ghc::DynFlags& settings, const ghc::ppr::Doc& d) {
  ghc::ppr::RenderStyle style;
  for (const auto& f : settings.other) {
    if (f.rfind("-dppr-cols", 0) == 0) {
      try {
        style.lineLength = std::stoi(f.substr(10));
      } catch (...) {
      }
    }
  }
  return ghc::ppr::render(d, style);
}

} // namespace

// The callable itself is set but answers null for each file, which sends the conversions to the
// plain rules. Being static, it can be returned by reference.
const TextOf& noTexts() {
  static const TextOf none = [](std::string_view) -> const ghc::SourceLines* { return nullptr; };
  return none;
}

// The lines are captured by reference, so they must outlive the returned function. The file name
// is owned by it and must match exactly; another spelling of the same path gets null.
TextOf textOf(std::string file, const ghc::SourceLines& lines) {
  return [file = std::move(file), &lines](std::string_view f) -> const ghc::SourceLines* {
    return f == file ? &lines : nullptr;
  };
}

// Text and lines sit behind pointers so that the text keeps its address when the entry moves into
// the map, the lines having been built from it. Setting a file again replaces its entry, so
// pointers that get returned for it earlier must no longer be used.
void DiskTexts::setText(std::string file, std::string text) {
  Entry e;
  e.text = std::make_unique<std::string>(std::move(text));
  e.lines = std::make_unique<ghc::SourceLines>(*e.text);
  files_[std::move(file)] = std::move(e);
}

// Reads a file at most once and answers from the cache afterwards. A file that could not be opened
// is cached too, with null lines, so it stays without text until setText supplies some.
const ghc::SourceLines* DiskTexts::get(std::string_view file) {
  auto it = files_.find(file);
  if (it == files_.end()) {
    Entry e;
    // Binary mode keeps the line ends as they are on disk, since columns and lines are counted
    // over these bytes.
    std::ifstream in{std::string(file), std::ios::binary};
    if (in) {
      e.text = std::make_unique<std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
      e.lines = std::make_unique<ghc::SourceLines>(*e.text);
    }
    it = files_.emplace(std::string(file), std::move(e)).first;
  }
  return it->second.lines.get();
}

// Captures this object, which must stay alive and in place while the returned function is in use.
TextOf DiskTexts::asTextOf() {
  return [this](std::string_view f) { return get(f); };
}

namespace {

// With the text at hand, through it (LSP counts more line ends than GHC);
// without it, or for a location outside every line, by the plain rules.
Position toPosition(const ghc::SourceLines* lines, std::int64_t line, std::int64_t col) {
  constexpr std::int64_t kMaxInt = std::numeric_limits<int>::max();
  // The text-based conversion takes int positions starting at 1. Zero, negative or larger values
  // go to the plain rules below, which wrap instead.
  if (lines && line >= 1 && col >= 1 && line <= kMaxInt && col <= kMaxInt) {
    auto p = ghc::toLspPosition(*lines, {static_cast<int>(line), static_cast<int>(col)});
    return {std::min(p.line, kMaxUInt), std::min(p.character, kMaxUInt)};
  }
  return {lineToLsp(line), columnToLsp(lines, line, col)};
}

} // namespace

Position realSrcLocToPosition(const TextOf& texts, const RealSrcLoc& loc) {
  return toPosition(lookup(texts, loc.srcLocFile), loc.srcLocLine, loc.srcLocCol);
}

// Both ends go through the same lines, so the file is looked up once per span.
Range realSrcSpanToRange(const TextOf& texts, const ghc::RealSrcSpan& s) {
  const auto* lines = lookup(texts, s.srcSpanFile);
  return {toPosition(lines, s.srcSpanStartLine, s.srcSpanStartCol),
          toPosition(lines, s.srcSpanEndLine, s.srcSpanEndCol)};
}

lsp::Location realSrcSpanToLocation(const TextOf& texts, const ghc::RealSrcSpan& s) {
  NormalizedFilePath p = Types::toNormalizedFilePathPrime(s.srcSpanFile.view());
  return {lsp::fromNormalizedUri(p.uri), realSrcSpanToRange(texts, s)};
}

// Only a real span has a place. Callers choose their own fallback for the rest: false in
// isInsideSrcSpan, nothing in spanContainsRange, `noRange` in diagFromText.
std::optional<Range> srcSpanToRange(const TextOf& texts, const ghc::SrcSpan& span) {
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&span)) return realSrcSpanToRange(texts, *r);
  return std::nullopt;
}

std::optional<lsp::Location> srcSpanToLocation(const TextOf& texts, const ghc::SrcSpan& span) {
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&span)) return realSrcSpanToLocation(texts, *r);
  return std::nullopt;
}

std::optional<std::string> srcSpanToFilename(const ghc::SrcSpan& span) {
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&span)) return r->srcSpanFile.str();
  return std::nullopt;
}

std::optional<ghc::RealSrcSpan> realSpan(const ghc::SrcSpan& span) {
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&span)) return *r;
  return std::nullopt;
}

bool isInsideSrcSpan(const TextOf& texts, Position p, const ghc::SrcSpan& span) {
  auto r = srcSpanToRange(texts, span);
  return r && lsp::positionInRange(p, *r);
}

// Nothing means the span has no place at all, which callers can tell apart from a range that
// merely lies outside it.
std::optional<bool> spanContainsRange(const TextOf& texts, const ghc::SrcSpan& span,
                                      const Range& range) {
  auto r = srcSpanToRange(texts, span);
  if (!r) return std::nullopt;
  return lsp::isSubrangeOf(range, *r);
}

RealSrcLoc positionToRealSrcLoc(const ghc::SourceLines* lines, ghc::Interner& interner,
                                const NormalizedFilePath& file, Position p) {
  if (lines && p.line < kMaxUInt && p.character < kMaxUInt) {
    auto g = ghc::toGhcPosition(*lines, {p.line, p.character});
    return {interner.intern(file.path), g.line, g.column};
  }
  return {interner.intern(file.path), lineToGhc(p.line), columnToGhc(lines, p.line, p.character)};
}

// Each end is converted separately, so one may go through the text while the other falls back to
// the wrapping rules.
ghc::RealSrcSpan rangeToRealSrcSpan(const ghc::SourceLines* lines, ghc::Interner& interner,
                                    const NormalizedFilePath& file, const Range& r) {
  RealSrcLoc s = positionToRealSrcLoc(lines, interner, file, r.start);
  RealSrcLoc e = positionToRealSrcLoc(lines, interner, file, r.end);
  return {s.srcLocFile, s.srcLocLine, s.srcLocCol, e.srcLocLine, e.srcLocCol};
}

ghc::SrcSpan rangeToSrcSpan(const ghc::SourceLines* lines, ghc::Interner& interner,
                            const NormalizedFilePath& file, const Range& r) {
  return rangeToRealSrcSpan(lines, interner, file, r);
}

ghc::SrcSpan noSpan(ghc::Interner& interner, std::string_view reason) {
  return ghc::UnhelpfulSpan{ghc::UnhelpfulSpanReason::UnhelpfulOther, interner.intern(reason)};
}

ghc::RealSrcSpan zeroSpan(ghc::FastString file) {
  return {std::move(file), 1, 1, 1, 1};
}

std::optional<ghc::RealSrcSpan> toRealSrcSpan(ghc::Interner& interner,
                                              const Types::RealSrcSpan& s) {
  // The incoming numbers are 64-bit and the compiler span's are 32-bit. One value out of range,
  // such as 2147483648, rejects the whole span rather than being cut to a wrong place.
  auto fits = [](std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
  };
  if (!fits(s.srcSpanSLine) || !fits(s.srcSpanSCol) || !fits(s.srcSpanELine) ||
      !fits(s.srcSpanECol))
    return std::nullopt;
  return ghc::RealSrcSpan{interner.intern(s.srcSpanFile), static_cast<std::int32_t>(s.srcSpanSLine),
                          static_cast<std::int32_t>(s.srcSpanSCol),
                          static_cast<std::int32_t>(s.srcSpanELine),
                          static_cast<std::int32_t>(s.srcSpanECol)};
}

ghc::SrcSpan toSrcSpan(ghc::Interner& interner, const std::optional<ghc::GhcSpan>& span) {
  // A message without a place gets the default unhelpful span, which later puts its diagnostic at
  // `noFilePath` and `noRange`.
  if (!span) return ghc::UnhelpfulSpan{};
  return ghc::RealSrcSpan{interner.intern(span->file), span->startLine, span->startCol,
                          span->endLine, span->endCol};
}

Severity fromGhcSeverity(ghc::Severity s) {
  switch (s) {
  case ghc::Severity::Warning:
    return Severity::SevWarning;
  case ghc::Severity::Error:
  case ghc::Severity::Fatal:
    return Severity::SevError;
  // Severities other than warning, error and fatal become SevIgnore, for which toDSeverity gives
  // nothing and diagFromErrMsg makes no diagnostic.
  default:
    return Severity::SevIgnore;
  }
}

MsgEnvelope toMsgEnvelope(ghc::Interner& interner, const ghc::GhcMessage& m) {
  return {toSrcSpan(interner, m.span), {m.text}, fromGhcSeverity(m.severity)};
}

std::optional<lsp::DiagnosticSeverity> toDSeverity(Severity s) {
  switch (s) {
  case Severity::SevIgnore:
    return std::nullopt;
  case Severity::SevWarning:
    return lsp::DiagnosticSeverity::Warning;
  case Severity::SevError:
    return lsp::DiagnosticSeverity::Error;
  }
  // Reached only by a value outside the enumerators; those all return in the switch, which has no
  // default.
  return std::nullopt;
}

// Empty bullets are dropped first, and the count of those left decides the layout: none gives an
// empty string, and a single one is returned without a mark. Two or more each start a line with a
// bullet mark, their further lines indented by two spaces. The bullets "a\nb" and "c" give the
// three lines "• a", "  b" and "• c".
std::string formatErrorWithQual(const ghc::DynFlags&, const MsgEnvelope& envelope) {
  std::vector<std::string_view> bullets;
  for (const auto& b : envelope.errMsgDiagnostic)
    if (!b.empty()) bullets.push_back(b);
  if (bullets.empty()) return {};
  if (bullets.size() == 1) return std::string(bullets.front());
  std::string out;
  for (std::string_view b : bullets) {
    if (!out.empty()) out += '\n';
    out += "\u2022 ";
    std::size_t from = 0;
    while (true) {
      std::size_t nl = b.find('\n', from);
      out.append(b.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
      if (nl == std::string_view::npos) break;
      out += "\n  ";
      // After a trailing newline this equals the length of the bullet, which substr accepts, and
      // the last piece is empty.
      from = nl + 1;
    }
  }
  return out;
}

// The diagnostics in this code get their shape here. A span without a place still gives one, under
// `noFilePath` and `noRange`, so its message is not lost.
FileDiagnostic diagFromText(const TextOf& texts, std::string source, lsp::DiagnosticSeverity sev,
                            const ghc::SrcSpan& span, std::string message) {
  FileDiagnostic d;
  auto file = srcSpanToFilename(span);
  d.file = Types::toNormalizedFilePathPrime(file ? *file : std::string(Types::noFilePath));
  d.visibility = Types::ShowDiagnostic::ShowDiag;
  d.diagnostic.range = srcSpanToRange(texts, span).value_or(Types::noRange);
  d.diagnostic.severity = sev;
  d.diagnostic.source = std::move(source);
  d.diagnostic.message = std::move(message);
  return d;
}

std::vector<FileDiagnostic> diagFromErrMsg(const TextOf& texts, const std::string& source,
                                           const ghc::DynFlags& settings, const MsgEnvelope& m) {
  auto sev = toDSeverity(m.errMsgSeverity);
  // An ignored message yields an empty list, so the result holds at most one diagnostic.
  if (!sev) return {};
  return {diagFromText(texts, source, *sev, m.errMsgSpan, formatErrorWithQual(settings, m))};
}

std::vector<FileDiagnostic> diagFromErrMsgs(const TextOf& texts, const std::string& source,
                                            const ghc::DynFlags& settings,
                                            const std::vector<MsgEnvelope>& bag) {
  std::vector<FileDiagnostic> out;
  // Keeps the order of the bag; ignored messages leave no gap.
  for (const auto& m : bag)
    for (auto& d : diagFromErrMsg(texts, source, settings, m))
      out.push_back(std::move(d));
  return out;
}

std::vector<FileDiagnostic> diagFromString(const TextOf& texts, std::string source,
                                           lsp::DiagnosticSeverity sev, const ghc::SrcSpan& span,
                                           std::string message) {
  return {diagFromText(texts, std::move(source), sev, span, std::move(message))};
}

std::vector<FileDiagnostic>
diagFromStrings(const TextOf& texts, const std::string& source, lsp::DiagnosticSeverity sev,
                const std::vector<std::pair<ghc::SrcSpan, std::string>>& pairs) {
  std::vector<FileDiagnostic> out;
  for (const auto& [span, msg] : pairs)
    out.push_back(diagFromText(texts, source, sev, span, msg));
  return out;
}

std::string ghcExceptionText(const ghc::DynFlags& settings, const GhcException& e) {
  using namespace ghcexception;
  // Ends each item with a newline, the last one included, so texts built with it end in a line
  // break while those joined with + do not.
  auto lines = [](std::initializer_list<std::string> items) {
    std::string out;
    for (const auto& i : items)
      out += i + "\n";
    return out;
  };
  static const std::string report = "Please report this bug to the compiler authors.";
  return std::visit(
      [&](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        // The alternatives have different members, such as `signal` or `doc`, so the branches must
        // be chosen at compile time. The final else takes whatever is not listed: a new
        // alternative with `text` and `doc` would compile there and be worded as a program error.
        if constexpr (std::is_same_v<X, Signal>)
          return fmt::format("Signal: {}", x.signal);
        else if constexpr (std::is_same_v<X, UsageError> || std::is_same_v<X, CmdLineError>)
          return lines({"Unexpected usage error", x.text});
        else if constexpr (std::is_same_v<X, Panic>)
          return "Compilation Issue: " + x.text + " \n " + report;
        else if constexpr (std::is_same_v<X, PprPanic>)
          return lines({"Compilation Issue", x.text, "", renderDoc(settings, x.doc), report});
        else if constexpr (std::is_same_v<X, Sorry>)
          return "Unsupported feature: " + x.text;
        else if constexpr (std::is_same_v<X, PprSorry>)
          return lines({"Unsupported feature: ", x.text, "", renderDoc(settings, x.doc)});
        else if constexpr (std::is_same_v<X, InstallationError>)
          return "Installation error: " + x.text;
        else if constexpr (std::is_same_v<X, ProgramError>)
          return "Program error: " + x.text;
        else
          return lines({"Program error:", x.text, "", renderDoc(settings, x.doc)});
      },
      e);
}

std::vector<FileDiagnostic> diagFromGhcException(const std::string& source,
                                                 const ghc::DynFlags& settings,
                                                 const GhcException& e) {
  // The "<Internal>" span names no file, so the diagnostic lands at
  // "<unknown>" and `noRange`.
  return {diagFromText(noTexts(), source, lsp::DiagnosticSeverity::Error, ghc::UnhelpfulSpan{},
                       ghcExceptionText(settings, e))};
}

// The checks run from the most specific cause to the least. A signal or a failed start is settled
// by the termination alone, then stderr is searched for a panic and for a command line complaint,
// and only then does plain failure count. Moving the failure check up would report panics and bad
// flags as ordinary source errors.
CompilerResult<ghc::GhcRun> classifyRun(ghc::Interner& interner, ghc::GhcRun run) {
  using namespace ghc::termination;
  const auto& t = run.process.termination;
  if (auto* s = std::get_if<Signalled>(&t)) return GhcException{ghcexception::Signal{s->signal}};
  if (auto* f = std::get_if<FailedToStart>(&t))
    return GhcException{ghcexception::InstallationError{f->reason}};
  const std::string& err = run.process.stderrBytes;
  if (auto at = err.find("panic! (the 'impossible' happened)"); at != std::string::npos) {
    // The panic's own text follows GHC's version line.
    std::string text = err.substr(at);
    // Skips the newline and tab that introduce the panic's text, then cuts at the blank line
    // before the request to report. A panic line, a version line, a tabbed "bad thing" and that
    // request leave "bad thing". If a marker is missing, that cut is not made.
    if (auto nl = text.find("\n\t"); nl != std::string::npos) text = text.substr(nl + 2);
    if (auto end = text.find("\n\nPlease report"); end != std::string::npos) text.resize(end);
    return GhcException{ghcexception::Panic{text}};
  }
  if (err.rfind("<command line>: ", 0) == 0 ||
      err.find("\n<command line>: ") != std::string::npos) {
    std::size_t at = err.find("<command line>: ");
    // The prefix "<command line>: " is 16 characters long. The text runs to the end of stderr and
    // loses its trailing line ends, so "unknown flag\r\n" becomes "unknown flag".
    std::string text = err.substr(at + 16);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return GhcException{ghcexception::CmdLineError{text}};
  }
  bool failed = !run.succeeded();
  if (failed) {
    SourceError e;
    // Every message of the failed run is carried over, warnings included, each with its own
    // severity; the list is empty if the run reported none.
    for (const auto& m : run.messages)
      e.srcErrorMessages.push_back(toMsgEnvelope(interner, m));
    return e;
  }
  // A successful run is handed back whole, so its warnings are still in its messages for the
  // caller to convert.
  return run;
}

} // namespace Ruvudizaraz::ODU::GHC
