// Literate source, header options, the C preprocessor and a custom
// preprocessor, in that order.
#include "Ruvudizaraz/ODU/Core/Preprocessor.hpp"

#include "Ruvudizaraz/ODU/Core/CppMemo.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/Cpp.hpp"
#include "ghc/HeaderLexer.hpp"
#include "ghc/OutputSwitches.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Process.hpp"
#include "pretty/Show.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>

namespace Ruvudizaraz::ODU::Core {
namespace {

namespace fs = std::filesystem;
using GHC::Compat::HscEnv;

// A fresh private directory for one tool step, removed when the step ends.
class StepDir {
public:
  StepDir() {
    std::string tmpl = (fs::temp_directory_path() / "tessel-pp-XXXXXX").string();
    // mkdtemp replaces the six X's inside the buffer it is given, so tmpl must be writable and
    // holds the real directory name only after this call.
    if (!::mkdtemp(tmpl.data()))
      throw std::runtime_error("cannot create a temporary directory: " +
                               std::string(std::strerror(errno)));
    dir_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the program while another exception is in flight.
  ~StepDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Each directory has one owner. With a copy, the first of the two to be destroyed would delete
  // the files the other still uses.
  StepDir(const StepDir&) = delete;
  StepDir& operator=(const StepDir&) = delete;
  const fs::path& path() const { return dir_; }

private:
  fs::path dir_;
};

std::string readAll(const fs::path& p) {
  // Binary mode keeps the bytes as they are, line ends included, so the fingerprint taken from
  // them later is that of the stored file. An empty file gives an empty string.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error(p.string() + ": openBinaryFile: does not exist");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open already puts the stream in its failed state and the write leaves it there, so
  // this one test reports both.
  if (!out) throw std::runtime_error(p.string() + ": cannot write");
}

std::string messagesText(const std::vector<ghc::GhcMessage>& ms) {
  std::string out;
  // The separator depends on what has been gathered so far, so there is no newline before the
  // first text and none after the last.
  for (const auto& m : ms)
    out += (out.empty() ? "" : "\n") + m.text;
  return out;
}

// The program -pgmF names, from the settings and then the header's options
// (both spellings: "-pgmFprog" and "-pgmF prog").
std::optional<std::string> customPreprocessor(const ghc::DynFlags& flags) {
  std::optional<std::string> program;
  std::vector<std::string> argv = flags.render();
  // There is no early exit, so the last naming wins: {"-pgmF", "a", "-pgmFb"} sets "a" and then
  // "b". A lone "-pgmF" at the end matches neither branch and leaves the earlier value.
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "-pgmF" && i + 1 < argv.size())
      program = argv[i + 1];
    else if (argv[i].rfind("-pgmF", 0) == 0 && argv[i].size() > 5)
      program = argv[i].substr(5);
  }
  return program;
}

// Keeps the order of the flags, since they become arguments of the child process; "-optFfoo" gives
// "foo".
std::vector<std::string> customPreprocessorOptions(const ghc::DynFlags& flags) {
  std::vector<std::string> out;
  for (const auto& f : flags.preprocessorFlags)
    if (f.rfind("-optF", 0) == 0) out.push_back(f.substr(5));
  return out;
}

// Only the exact word counts: "-pgmF" names a program but does not by itself ask for the step.
bool customPreprocessing(const ghc::DynFlags& flags) {
  for (const auto& f : flags.preprocessorFlags)
    if (f == "-F") return true;
  return false;
}

std::string unlitStep(const HscEnv& session, const std::string& path,
                      const std::optional<std::string>& text) {
  if (!session.hsc_ghc) throw std::runtime_error("no compiler to run unlit with");
  // The optional text goes through as it came; unlike header errors, a failure here is thrown and
  // not turned into diagnostics.
  ghc::PreprocessRequest req{path, text, {}, std::nullopt};
  auto r = ghc::runUnlit(*session.hsc_ghc, req);
  if (!r) throw std::runtime_error(messagesText(r.error()));
  return r.value();
}

// Alternative 0 holds diagnostics and alternative 1 the preprocessed text, which is the order
// preprocessor() relies on when it takes them by index. A kept result is tried first, then a real
// run.
std::variant<std::vector<Types::FileDiagnostic>, std::string>
cppStep(const HscEnv& session, const std::string& path, bool onDisk, const std::string& text,
        ghc::WorkerPool* workers) {
  if (!session.hsc_ghc) throw std::runtime_error("no compiler to run the C preprocessor with");
  // Works on a copy, so the extra define reaches this run only and not the session that later
  // steps are given.
  ghc::DynFlags flags = session.hsc_dflags;
  // Lets a module tell the editor's compile from a build's.
  flags.addOptP("-D__TESSEL__");
  // The key is made after the define was added, from the flags, the path and the text. Without a
  // key the preprocessor simply runs and nothing is remembered.
  auto memo = cppMemoOf(*session.hsc_ghc, flags, path, text);
  if (memo)
    if (auto kept = recallCpp(*memo)) return std::move(*kept);
  // When the text is the file's own content it is left out of the request, and the path alone
  // names the input. Edited or unlit text has to be passed along, as the file does not hold it.
  ghc::PreprocessRequest req{
      path, onDisk ? std::nullopt : std::optional<std::string>(text), {}, std::nullopt};
  // Not cancelled: a run takes tens of milliseconds, and a cancelled one
  // would cost its worker.
  auto r = ghc::runCpp(*session.hsc_ghc, flags, req, {}, nullptr, workers);
  if (r) {
    // Only a successful output is remembered, so a failing run is repeated on the next request.
    if (memo) rememberCpp(*memo, r.value());
    return r.value();
  }
  // The messages of the failed run become log records, are grouped under the located ones and end
  // up as one diagnostic per group.
  std::vector<Types::FileDiagnostic> ds;
  for (const auto& d : groupCppLogs(cppLogsOf(*session.hsc_interner, r.error())))
    ds.push_back(toCppFileDiagnostic(path, d));
  // Grouping drops messages that no located one precedes, so a failure with no location at all
  // leaves the list empty. Throwing the raw text then keeps the reason from being lost.
  if (ds.empty()) throw std::runtime_error(messagesText(r.error()));
  return ds;
}

// Follows GHC's calling convention for -F: the program gets the original path, the input file and
// the output file, then the -optF words, and its result is read from the output file.
std::string customPreprocessorStep(const HscEnv& session, const std::string& path, bool onDisk,
                                   const std::string& text) {
  auto program = customPreprocessor(session.hsc_dflags);
  if (!program) throw std::runtime_error("-F is given but no preprocessor (-pgmF)");
  // Lives until the function returns. The result of readAll is built before locals are destroyed,
  // so the output is read before the directory goes.
  StepDir dir;
  std::string name = fs::path(path).filename().string();
  fs::path input = path;
  // Text that differs from the file is written to the private directory first. For "Foo.hs" the
  // input is "Foo.hs.hs" and the output "Foo.hs.out", so the two cannot collide.
  if (!onDisk) {
    input = dir.path() / (name + ".hs");
    writeAll(input, text);
  }
  fs::path output = dir.path() / (name + ".out");
  ghc::ProcessSpec spec;
  // The original path stays first even when the input is a temporary copy, so the tool can still
  // refer to the user's file.
  spec.argv = {*program, path, input.string(), output.string()};
  for (auto& o : customPreprocessorOptions(session.hsc_dflags))
    spec.argv.push_back(std::move(o));
  ghc::ProcessResult run = ghc::runProcess(spec, {});
  if (!run.exitedWith(0))
    throw std::runtime_error("phase `Custom preprocessor' failed (" +
                             ghc::describe(run.termination) + ")" +
                             (run.stderrBytes.empty() ? "" : ": " + run.stderrBytes));
  return readAll(output);
}

// The text must be the one the span was read from, because its lines are used to turn the span
// into an editor range.
Types::FileDiagnostic pragmaError(const std::string& path, const std::string& text,
                                  const ghc::SyntaxSpan& s, std::string message) {
  Types::FileDiagnostic d;
  d.file = Types::toNormalizedFilePathPrime(path);
  d.diagnostic.source = "pragmas";
  d.diagnostic.severity = lsp::DiagnosticSeverity::Error;
  ghc::SourceLines lines(text);
  ghc::GhcSpan span{path, std::max(1, s.startLine), std::max(1, s.startCol), std::max(1, s.endLine),
                    std::max(1, s.endCol)};
  auto r = ghc::spanToRange(lines, span);
  d.diagnostic.range = {{r.start.line, r.start.character}, {r.end.line, r.end.character}};
  d.diagnostic.message = std::move(message);
  return d;
}

// GHC's suggestions for a misspelt name: the (at most three) closest of
// `known` within a quarter of the name's length, closest first.
std::string perhapsYouMeant(const std::string& name, const std::vector<std::string>& known) {
  std::vector<std::pair<std::size_t, std::string>> close;
  // A quarter of the length, rounded to the nearest number: 3 letters allow 1 edit, 6 allow 2 and
  // 10 allow 3. For a single letter it is 0.
  const std::size_t threshold = (name.size() + 2) / 4;
  for (const auto& k : known)
    if (std::size_t d = ghc::editDistance(k, name); d <= threshold) close.emplace_back(d, k);
  // A stable sort keeps equally close names in the order of `known`, so the same input gives the
  // same message. Cutting to three must come after it.
  std::stable_sort(close.begin(), close.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (close.size() > 3) close.resize(3);
  std::string out;
  // Three names are joined as "A, B or C" and two as "A or B", each in curly quotes.
  for (std::size_t i = 0; i < close.size(); ++i)
    out += (i == 0                  ? ""
            : i + 1 == close.size() ? " or "
                                    : ", ") +
           ("\u2018" + close[i].second) + "\u2019";
  // With no candidate the result is empty, so the caller can append it without a test.
  return out.empty() ? out : "\nPerhaps you meant " + out;
}

// Whether GHC's flag table knows a word of an OPTIONS pragma. Only the -f,
// -d and -X words are judged (the others, and -fwarn-/-fno-warn- words,
// which GHC only warns about, pass): a word is known when a flag of the
// table is it or begins it (an attached argument).
bool knownPragmaFlag(const ghc::GhcProbe& ghc, const std::string& w) {
  if (!(w.starts_with("-f") || w.starts_with("-d") || w.starts_with("-X"))) return true;
  if (w.starts_with("-fwarn-") || w.starts_with("-fno-warn-")) return true;
  if (ghc.hasOption(w)) return true;
  // Shortens the word from its end to find a flag with an attached argument: "-fabc" tries "-fab"
  // and "-fa". It stops before the two-letter prefix, which would say nothing about the flag.
  for (std::size_t n = w.size() - 1; n > 2; --n)
    if (ghc.hasOption(w.substr(0, n))) return true;
  return false;
}

// GHC's header errors: an unsupported LANGUAGE extension (the first ends
// the reading) and else every unknown flag of the OPTIONS pragmas.
std::vector<Types::FileDiagnostic> headerFlagErrors(const ghc::GhcProbe& ghc,
                                                    const std::string& path,
                                                    const std::string& text,
                                                    const ghc::HeaderFlags& flags) {
  // Without both tables nothing can be judged, and checking against an empty one would report
  // correct headers as errors.
  if (ghc.extensions.empty() || ghc.options.empty()) return {};
  for (const auto& l : flags.languages)
    if (!ghc.supportsExtension(l.text))
      return {pragmaError(path, text, l.span,
                          "Unsupported extension: " + l.text +
                              perhapsYouMeant(l.text, ghc.extensions))};
  std::vector<Types::FileDiagnostic> out;
  for (const auto& p : flags.optionsPragmas)
    for (const auto& w : p.words)
      if (!knownPragmaFlag(ghc, w))
        out.push_back(
            pragmaError(path, text, p.body, "unknown flag in  {-# OPTIONS_GHC #-} pragma: " + w));
  return out;
}

} // namespace

// Mirrors the output of a derived Haskell Show instance: at precedence 11, that of a constructor's
// argument, the text is put in parentheses.
std::string showCPPLog(const CPPLog& l, int precedence) {
  std::string sev = l.severity == GHC::Severity::SevError     ? "SevError"
                    : l.severity == GHC::Severity::SevWarning ? "SevWarning"
                                                              : "SevIgnore";
  std::string span;
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&l.span))
    span = fmt::format("{}:({},{})-({},{})", r->srcSpanFile.str(), r->srcSpanStartLine,
                       r->srcSpanStartCol, r->srcSpanEndLine, r->srcSpanEndCol);
  else
    span = ghc::unhelpfulSpanText(std::get<ghc::UnhelpfulSpan>(l.span));
  return pretty::showParen(precedence >= 11,
                           "CPPLog " + sev + " " + span + " " + pretty::showString(l.message));
}

std::string showCPPDiag(const CPPDiag& d, int precedence) {
  std::string lines = "[";
  for (std::size_t i = 0; i < d.cdMessage.size(); ++i)
    lines += (i ? "," : "") + pretty::showString(d.cdMessage[i]);
  lines += "]";
  auto pos = [](const lsp::Position& p) {
    return fmt::format("Position {{_line = {}, _character = {}}}", p.line, p.character);
  };
  // Haskell's Maybe is spelled out here; a severity that is present but is not Error prints as a
  // warning.
  std::string sev = !d.cdSeverity ? "Nothing"
                    : *d.cdSeverity == lsp::DiagnosticSeverity::Error
                        ? "Just DiagnosticSeverity_Error"
                        : "Just DiagnosticSeverity_Warning";
  return pretty::showParen(
      precedence >= 11,
      fmt::format("CPPDiag {{cdRange = Range {{_start = {}, _end = {}}}, cdSeverity = {}, "
                  "cdMessage = {}}}",
                  pos(d.cdRange.start), pos(d.cdRange.end), sev, lines));
}

// A located record opens a group and the unlocated ones after it join that group, so the input
// order matters. Unlocated u1, located r1, unlocated u2, located r2 gives {r1, u2} and {r2}, with
// u1 dropped.
std::vector<CPPDiag> groupCppLogs(const std::vector<CPPLog>& logs) {
  std::vector<CPPDiag> out;
  for (const auto& l : logs) {
    if (auto* r = std::get_if<ghc::RealSrcSpan>(&l.span)) {
      CPPDiag d;
      d.cdRange = GHC::realSrcSpanToRange(GHC::noTexts(), *r);
      d.cdSeverity = GHC::toDSeverity(l.severity);
      d.cdMessage = {l.message};
      out.push_back(std::move(d));
    } else if (!out.empty()) {
      out.back().cdMessage.push_back(l.message);
    }
  }
  return out;
}

Types::FileDiagnostic toCppFileDiagnostic(const std::string& path, const CPPDiag& d) {
  Types::FileDiagnostic f;
  f.file = Types::toNormalizedFilePathPrime(path);
  f.visibility = Types::ShowDiagnostic::ShowDiag;
  f.diagnostic.range = d.cdRange;
  f.diagnostic.severity = d.cdSeverity;
  f.diagnostic.source = "CPP";
  // Each line ends in a newline, the last one too: {"a", "b"} becomes "a\nb\n".
  for (const auto& line : d.cdMessage)
    f.diagnostic.message += line + "\n";
  return f;
}

std::vector<CPPLog> cppLogsOf(ghc::Interner& interner, const std::vector<ghc::GhcMessage>& ms) {
  std::vector<CPPLog> out;
  for (const auto& m : ms) {
    // Severities other than warning, error and fatal are recorded as warnings and not passed to
    // the conversion. Records keep the order of the messages, which groupCppLogs needs.
    GHC::Severity sev = m.severity == ghc::Severity::Warning ||
                                m.severity == ghc::Severity::Error ||
                                m.severity == ghc::Severity::Fatal
                            ? GHC::fromGhcSeverity(m.severity)
                            : GHC::Severity::SevWarning;
    out.push_back({sev, GHC::toSrcSpan(interner, m.span), m.text});
  }
  return out;
}

std::variant<std::vector<Types::FileDiagnostic>, std::pair<std::vector<std::string>, HscEnv>>
headerOptionsPass(const HscEnv& session, const std::string& path, const std::string& text) {
  ghc::HeaderScan scan = ghc::lexHeader(text);
  // A header that cannot be lexed ends the pass here, before its flags are looked at.
  if (scan.error)
    return std::vector<Types::FileDiagnostic>{
        pragmaError(path, text, scan.error->span, scan.error->message)};
  if (session.hsc_ghc)
    if (auto ds = headerFlagErrors(*session.hsc_ghc, path, text, scan.flags); !ds.empty())
      return ds;
  // Changes go into a copy. preprocessor() applies two different headers to the same starting
  // session, which works only while that session stays untouched.
  HscEnv next = session;
  // What a compile generates and where it writes is the compile step's to
  // decide, whatever the header asks.
  std::vector<std::string> applied = ghc::withoutOutputSwitches(scan.flags.options);
  if (!applied.empty() && session.hsc_ghc) {
    // The header's words go after the session's rendered flags and the whole line is parsed anew,
    // so the header is read as a continuation of the settings.
    std::vector<std::string> argv = session.hsc_dflags.render();
    argv.insert(argv.end(), applied.begin(), applied.end());
    next.hsc_dflags = ghc::DynFlags::parse(argv, *session.hsc_ghc);
  }
  // Done even when the header has no options, because the session itself may carry the switch.
  next.hsc_dflags.disableWarningsAsErrors();
  // The list returned is the header's full one, including the output switches that were not
  // applied to the session.
  return std::pair{scan.flags.options, std::move(next)};
}

PreprocessResult preprocessor(const HscEnv& session, const std::string& path,
                              const std::optional<std::string>& text, ghc::WorkerPool* workers) {
  // True only while `current` is exactly what the file at `path` holds; the later steps use it to
  // decide whether they may read that file themselves.
  bool onDisk = false;
  std::string current;
  if (ghc::isLiterate(path)) {
    current = unlitStep(session, path, text);
  } else if (text) {
    current = *text;
  } else {
    current = readAll(path);
    onDisk = true;
  }
  // Taken before the C and custom preprocessors run, so it identifies the source and not their
  // output.
  ghc::Fingerprint fingerprint = GHC::fingerprintFromByteString(current);

  auto pass = headerOptionsPass(session, path, current);
  if (auto* ds = std::get_if<0>(&pass)) return std::move(*ds);
  auto [options, session1] = std::move(std::get<1>(pass));
  // With neither preprocessor in use, the results of this first pass are the final ones.
  std::vector<std::string> currentOptions = options;
  HscEnv currentSession = session1;

  if (session1.hsc_dflags.extensionOn("CPP")) {
    auto cpp = cppStep(session1, path, onDisk, current, workers);
    if (auto* ds = std::get_if<0>(&cpp)) return std::move(*ds);
    current = std::move(std::get<1>(cpp));
    // As GHC does, the output's options apply to the session as it was
    // before the first pass: the options of a branch not taken (read by
    // the first pass) apply nothing.
    auto again = headerOptionsPass(session, path, current);
    if (auto* ds = std::get_if<0>(&again)) return std::move(*ds);
    std::tie(currentOptions, currentSession) = std::move(std::get<1>(again));
    // The text is now the preprocessor's output, so a custom preprocessor must be handed a
    // temporary copy and not the file.
    onDisk = false;
  }
  // Asked for by the settings before the C preprocessor ran: a switch that
  // only its output turns on does not count.
  if (customPreprocessing(session1.hsc_dflags)) {
    current = customPreprocessorStep(currentSession, path, onDisk, current);
    // Starts from the current session, unlike the pass after the C preprocessor: options applied
    // so far stay in force and those of the new text are added to them.
    auto again = headerOptionsPass(currentSession, path, current);
    if (auto* ds = std::get_if<0>(&again)) return std::move(*ds);
    std::tie(currentOptions, currentSession) = std::move(std::get<1>(again));
  }
  return PreprocessedSource{std::move(current), std::move(currentOptions),
                            std::move(currentSession), fingerprint};
}

} // namespace Ruvudizaraz::ODU::Core
