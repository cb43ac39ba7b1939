// The compiler run with its output decoded; see ProcessGhc.hpp.
#include "ghc/ProcessGhc.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace ghc {
namespace {

GhcMessage spanless(std::string text) {
  GhcMessage m;
  m.severity = Severity::Error;
  m.text = std::move(text);
  return m;
}

// The last few unexplained lines, which are what a crashing program said.
std::string tail(const std::vector<std::string>& lines) {
  std::size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i)
    out += "\n" + lines[i];
  return out;
}

} // namespace

bool GhcRun::succeeded() const {
  return process.exitedWith(0) &&
         std::none_of(messages.begin(), messages.end(), [](auto& m) { return m.isError(); });
}

std::vector<GhcMessage> terminationMessages(const ProcessSpec& spec, const ProcessResult& result,
                                            const CompilerOutput& decoded) {
  std::vector<GhcMessage> out;
  std::string program = spec.argv.empty() ? std::string("<none>") : spec.argv[0];
  bool reportedError = std::any_of(decoded.messages.begin(), decoded.messages.end(),
                                   [](auto& m) { return m.isError(); });
  struct V {
    std::vector<GhcMessage>& out;
    const std::string& program;
    const ProcessSpec& spec;
    const CompilerOutput& decoded;
    bool reportedError;
    void operator()(const termination::Exited& e) {
      if (e.code != 0 && !reportedError)
        out.push_back(spanless(fmt::format("{} failed (exit code {}) without a message{}", program,
                                           e.code, tail(decoded.otherLines))));
    }
    void operator()(const termination::Signalled& s) {
      out.push_back(spanless(
          fmt::format("{} was {}{}", program, describe(Termination{s}), tail(decoded.otherLines))));
    }
    void operator()(const termination::TimedOut&) {
      out.push_back(spanless(fmt::format("{} timed out after {} ms and was stopped", program,
                                         spec.timeout ? spec.timeout->count() : 0)));
    }
    void operator()(const termination::Cancelled&) {
      out.push_back(spanless(fmt::format("{} was cancelled", program)));
    }
    void operator()(const termination::FailedToStart& f) {
      out.push_back(spanless(fmt::format("could not start {}: {}", program, f.reason)));
    }
  };
  std::visit(V{out, program, spec, decoded, reportedError}, result.termination);
  // Messages beyond the limit are lost, an error among them perhaps: the
  // compile's outcome is unknown, which is no success.
  if (result.outputTruncated)
    out.push_back(
        spanless(fmt::format("{} wrote more output than the {} bytes kept: its messages are lost",
                             program, spec.outputLimit)));
  return out;
}

std::vector<std::string> spliceInterpreterArguments(const std::filesystem::path& libdir) {
  std::filesystem::path program;
  if (const char* named = std::getenv("TESSEL_GHC_ISERV")) {
    program = named;
  } else {
    std::error_code ec;
    program =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "tessel-ghc-iserv";
    if (ec) return {};
  }
  if (::access(program.c_str(), X_OK) != 0) return {};
  // GHC's own interpreter is <libdir>/bin/ghc-iserv where GHC looks for it;
  // Debian's 9.6 puts it beside the library directory instead
  // (/usr/lib/ghc/bin, the libdir being /usr/lib/ghc/lib).
  std::filesystem::path iserv = libdir / "bin" / "ghc-iserv";
  if (auto beside = libdir.parent_path() / "bin" / "ghc-iserv";
      ::access(iserv.c_str(), X_OK) != 0 && ::access(beside.c_str(), X_OK) == 0)
    iserv = beside;
  return {"-fexternal-interpreter", "-pgmi", program.string(), "-opti" + iserv.string()};
}

GhcRun runGhc(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots) {
  return decodeGhcRun(spec, runProcess(spec, stop, slots));
}

namespace {

// A line of the message stream that holds a message GHC wrote but does not
// read as one: other output ran into it (a splice's, in GHC's own process).
std::optional<std::string> garbledMessage(std::string_view out) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.find("{\"span\":") != std::string_view::npos && !decodeJsonMessage(line))
      return std::string(line.substr(0, 200));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

} // namespace

GhcRun decodeGhcRun(const ProcessSpec& spec, ProcessResult result) {
  GhcRun run{std::move(result), {}, {}};
  CompilerOutput decoded = decodeCompilerOutput(run.process.stdoutBytes, run.process.stderrBytes);
  auto extra = terminationMessages(spec, run.process, decoded);
  // A message that cannot be read may have been an error: no success.
  if (auto line = garbledMessage(run.process.stdoutBytes))
    extra.push_back(
        spanless(fmt::format("{}'s messages could not be read: other output ran into them: {}",
                             spec.argv.empty() ? std::string("<none>") : spec.argv[0], *line)));
  run.messages = std::move(decoded.messages);
  for (auto& m : extra)
    run.messages.push_back(std::move(m));
  run.otherLines = std::move(decoded.otherLines);
  return run;
}

} // namespace ghc
