// The compiler run with its output decoded; see ProcessGhc.hpp.
#include "ghc/ProcessGhc.hpp"

#include <algorithm>
#include <fmt/format.h>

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
  if (result.outputTruncated) {
    GhcMessage m = spanless(
        fmt::format("{} wrote more output than the {} bytes kept", program, spec.outputLimit));
    m.severity = Severity::Warning;
    out.push_back(std::move(m));
  }
  return out;
}

GhcRun runGhc(const ProcessSpec& spec, std::stop_token stop, JobSlots* slots) {
  return decodeGhcRun(spec, runProcess(spec, stop, slots));
}

GhcRun decodeGhcRun(const ProcessSpec& spec, ProcessResult result) {
  GhcRun run{std::move(result), {}, {}};
  CompilerOutput decoded = decodeCompilerOutput(run.process.stdoutBytes, run.process.stderrBytes);
  auto extra = terminationMessages(spec, run.process, decoded);
  run.messages = std::move(decoded.messages);
  for (auto& m : extra)
    run.messages.push_back(std::move(m));
  run.otherLines = std::move(decoded.otherLines);
  return run;
}

} // namespace ghc
