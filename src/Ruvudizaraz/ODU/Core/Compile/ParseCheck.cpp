// GHC's parse of a module, on a worker or as a plain run stopped early.
#include "Ruvudizaraz/ODU/Core/Compile/ParseCheck.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/CompileMemo.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/EditorCopy.hpp"
#include "ghc/ProcessGhc.hpp"
#include "ghc/Worker.hpp"
#include "vesk-graph/Types.hpp"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;

bool startsWith(const ghc::GhcMessage& m, std::string_view prefix) {
  return m.text.rfind(prefix, 0) == 0;
}

std::vector<ghc::GhcMessage> errorsIn(std::vector<ghc::GhcMessage>::const_iterator from,
                                      std::vector<ghc::GhcMessage>::const_iterator to) {
  std::vector<ghc::GhcMessage> out;
  std::copy_if(from, to, std::back_inserter(out),
               [](const ghc::GhcMessage& m) { return m.isError(); });
  return out;
}

// The parse's command line: the compile's settings, without outputs.
ghc::DynFlags parseFlags(const GHC::ModSummary& summary, const std::optional<ghc::EditorCopy>& copy,
                         const fs::path& realPath) {
  ghc::DynFlags flags = compileFlags(summary.ms_hspp_opts);
  // The compile's C preprocessor sees these too: the same text is parsed.
  flags.addOptP("-D__TESSEL__");
  if (copy) flags.addIncludePathsQuote(realPath.parent_path().string());
  return GHC::Compat::setBackend(GHC::Compat::Backend::NoBackend, std::move(flags));
}

// Where a parse that succeeded is remembered: beside the module's interface
// in the cache, keyed by the text and the command line, so that a warm start
// runs GHC again only for what changed. Failures are not remembered: they
// stop at the parser and cost little.
struct ParseMemo {
  fs::path file;
  std::string key;

  static std::optional<ParseMemo> of(const GHC::ModSummary& summary, const std::string& program,
                                     std::vector<std::string> args, const fs::path& realPath) {
    if (summary.ms_location.hiFile.empty()) return std::nullopt;
    auto text =
        summary.ms_editor_text ? std::optional(*summary.ms_editor_text) : readFileBytes(realPath);
    if (!text) return std::nullopt;
    auto keyed = memoText(*text, summary.ms_hspp_opts, summary.ms_hspp_buf.get());
    if (!keyed) return std::nullopt;
    args.back() = realPath.string(); // an editor copy's place is no input
    std::string key = program + "\n";
    for (const auto& a : args)
      key += a + '\0';
    fs::path file = summary.ms_location.hiFile;
    file += ".parsed";
    return ParseMemo{std::move(file), md5Hex(key + "\n" + *keyed)};
  }
  bool remembered() const { return readFileBytes(file) == key; }
  void remember() const {
    fs::path temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    std::error_code ec;
    // A cold start parses modules before any compile has made the cache's
    // folders; without them the next start parsed those modules again.
    fs::create_directories(file.parent_path(), ec);
    if (std::ofstream(temp, std::ios::binary | std::ios::trunc) << key) fs::rename(temp, file, ec);
    if (ec) fs::remove(temp, ec);
  }
};

} // namespace

std::vector<ghc::GhcMessage> parseErrorsOfRun(const ghc::GhcRun& run) {
  const auto& ms = run.messages;
  auto marker = [&](std::string_view prefix) {
    return std::find_if(ms.begin(), ms.end(), [&](const ghc::GhcMessage& m) {
      return m.severity == ghc::Severity::Info && startsWith(m, prefix);
    });
  };
  // A plain run reports its passes: GHC 9.0 starts with the unit database,
  // 9.6 with the old interface's check, and both end with the temporary
  // files, even when the module header does not parse.
  if (marker("*** ") == ms.end()) {
    // A worker's answer.
    if (!run.process.exitedWith(1)) return {};
    return errorsIn(ms.begin(), ms.end());
  }
  auto parser = marker("*** Parser [");
  if (parser != ms.end())
    return marker("!!! Parser [") != ms.end() ? std::vector<ghc::GhcMessage>{}
                                              : errorsIn(parser + 1, ms.end());
  // The module header is parsed for its imports before the parser's pass
  // begins; anything else that stops a run this early is not a parse error.
  auto errors = errorsIn(ms.begin(), marker("*** Checking old interface"));
  if (errors.empty() || !std::all_of(errors.begin(), errors.end(),
                                     [](const ghc::GhcMessage& m) { return isParseError(m.text); }))
    return {};
  return errors;
}

std::vector<Types::FileDiagnostic> ghcParseDiagnostics(const GHC::Compat::HscEnv& session,
                                                       const GHC::ModSummary& summary,
                                                       const CompileOptions& o) {
  fs::path realPath = summary.ms_location.hsFile.value_or(fs::path(summary.ms_hspp_file));
  std::optional<ghc::EditorCopy> copy;
  if (summary.ms_editor_text) {
    auto c = ghc::EditorCopy::create(realPath, *summary.ms_editor_text, fs::temp_directory_path(),
                                     summary.ms_hspp_opts.extensionOn("CPP"));
    // No copy, no check: the compile reports what it finds.
    if (!c) return {};
    copy.emplace(std::move(c).value());
  }
  const fs::path source = copy ? copy->path() : realPath;
  ghc::DynFlags flags = parseFlags(summary, copy, realPath);
  const std::string program = GHC::Compat::ghcProgram(session);

  // Plain: no home interfaces and no package exposed by default, so that a
  // module that parses fails at its first import instead of being
  // typechecked. Neither changes the text parsed: the C preprocessor's
  // version macros come from the packages named by flags, which stay. An
  // object file beside the source must not let GHC skip the module.
  ghc::DynFlags plainFlags = flags;
  plainFlags.importPathsCleared = true;
  plainFlags.setImportPaths({});
  plainFlags.hiDir.reset();
  ghc::ProcessSpec plain;
  plain.argv = {program};
  for (auto& a : GHC::Compat::oneShotArguments(
           session, plainFlags, {"-dshow-passes", "-hide-all-packages", "-fforce-recomp"}, source))
    plain.argv.push_back(std::move(a));

  auto args = GHC::Compat::oneShotArguments(session, flags, {}, source);
  std::string version = session.hsc_ghc ? session.hsc_ghc->version : "";
  auto memo = ParseMemo::of(summary, program + " " + version, args, realPath);
  if (memo && memo->remembered()) return {};
  ghc::GhcRun run;
  if (o.workers && session.hsc_ghc) {
    ghc::ProcessSpec request;
    request.argv = {program, "--tessel-parse"};
    for (auto& a : args)
      request.argv.push_back(std::move(a));
    run = ghc::decodeGhcRun(plain,
                            o.workers->run(request, *session.hsc_ghc, o.stop, o.slots, &plain));
  } else {
    run = ghc::runGhc(plain, o.stop, o.slots);
  }
  if (o.stop.stop_requested() ||
      std::holds_alternative<ghc::termination::Cancelled>(run.process.termination))
    throw vesk::graph::Cancelled();
  if (copy) copy->fixSpans(run.messages);
  std::vector<GHC::MsgEnvelope> errors;
  for (const auto& m : parseErrorsOfRun(run))
    errors.push_back(GHC::toMsgEnvelope(*session.hsc_interner, m));
  if (errors.empty()) {
    // Only a parse that was reached and passed is worth remembering.
    const bool parsed =
        run.process.exitedWith(0) ||
        std::any_of(run.messages.begin(), run.messages.end(), [](const ghc::GhcMessage& m) {
          return m.severity == ghc::Severity::Info && startsWith(m, "!!! Parser [");
        });
    if (memo && parsed) memo->remember();
    return {};
  }
  // Ranges are measured against the text parsed: the editor's, else the file's.
  GHC::DiskTexts texts;
  if (summary.ms_editor_text) texts.setText(realPath.string(), *summary.ms_editor_text);
  return GHC::diagFromErrMsgs(texts.asTextOf(), std::string(sourceParser), summary.ms_hspp_opts,
                              errors);
}

} // namespace Ruvudizaraz::ODU::Core::Compile
