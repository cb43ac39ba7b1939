// Phases of GHC's compile from its timing marks, and the diagnostic sources
// they give.
#include "Ruvudizaraz/ODU/Core/Compile/Phase.hpp"

#include "ghc/Compilers.hpp"

#include <algorithm>
#include <array>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

constexpr std::string_view kUnitDatabase = "initializing unit database";
constexpr std::string_view kTypechecker = "Renamer/typechecker";

// The warnings GHC 9.0's desugarer reports: its pattern-match checks, the
// literal and enumeration checks, discarded do-binds, identities and rule
// shadowing.
constexpr std::array<std::string_view, 10> kDesugarerWarnings = {
    "incomplete-patterns",  "incomplete-uni-patterns", "incomplete-record-updates",
    "overlapping-patterns", "overflowed-literals",     "empty-enumerations",
    "identities",           "unused-do-bind",          "wrong-do-bind",
    "inline-rule-shadowing"};

bool isCodeGeneration(std::string_view phase) {
  return phase == "CodeGen" || phase.starts_with("systool:");
}

// "Desugar [M]" and "systool:as" alike: the phase without its module.
std::string phaseName(std::string_view s) {
  if (auto at = s.rfind(" ["); at != std::string_view::npos && s.ends_with("]"))
    s = s.substr(0, at);
  return std::string(s);
}

bool loadsPlugins(const ghc::DynFlags& settings) {
  auto plugin = [](const std::string& f) { return f.starts_with("-fplugin="); };
  return std::any_of(settings.generalFlags.begin(), settings.generalFlags.end(), plugin) ||
         std::any_of(settings.other.begin(), settings.other.end(),
                     [&](const std::string& f) { return plugin(f) || f == "-fplugin"; });
}

// GHC 9.0 marks its unit database's set-up, after which it loads the
// plugins; 9.6 marks no pass before it loads them.
bool marksUnitDatabase(std::string_view compilerVersion) {
  return compilerVersion.empty() || ghc::isGhc90(compilerVersion);
}

// GHC's clean-up after a failure marks no phase of the compile.
bool isCleanUp(std::string_view phase) {
  return phase.starts_with("Deleting temp ");
}

} // namespace

std::optional<PhaseMark> phaseMarkOf(const ghc::GhcMessage& m) {
  if (m.span) return std::nullopt;
  std::string_view t = m.text;
  if (m.severity == ghc::Severity::Info && t.starts_with("*** ") && t.ends_with(":"))
    return PhaseMark{phaseName(t.substr(4, t.size() - 5)), false};
  if (m.severity == ghc::Severity::Output) {
    auto at = t.rfind(": alloc=");
    if (at != std::string_view::npos && t.find(" time=", at) != std::string_view::npos)
      return PhaseMark{phaseName(t.substr(0, at)), true};
  }
  return std::nullopt;
}

std::optional<PhaseMark> takePhaseMarks(std::vector<ghc::GhcMessage>& messages) {
  std::optional<PhaseMark> last;
  std::erase_if(messages, [&](const ghc::GhcMessage& m) {
    auto mark = phaseMarkOf(m);
    if (mark && !isCleanUp(mark->phase)) last = mark;
    return mark.has_value();
  });
  return last;
}

std::string failureSource(const std::optional<PhaseMark>& last, bool exception,
                          const ghc::DynFlags& settings) {
  if (!last)
    return loadsPlugins(settings) && !marksUnitDatabase(settings.compilerVersion)
               ? "typecheck (initialize plugins)"
               : "typecheck";
  const std::string& p = last->phase;
  if (p == kUnitDatabase)
    return last->ended && loadsPlugins(settings) ? "typecheck (initialize plugins)" : "typecheck";
  if (p == kTypechecker)
    return last->ended && exception ? "extended interface generation" : "typecheck";
  if (p == "Parser") return "typecheck";
  if (isCodeGeneration(p)) return "object";
  return "compile";
}

std::string warningSource(const std::optional<std::string>& flag) {
  bool desugarer = flag && std::find(kDesugarerWarnings.begin(), kDesugarerWarnings.end(), *flag) !=
                               kDesugarerWarnings.end();
  return desugarer ? "compile" : "typecheck";
}

} // namespace Ruvudizaraz::ODU::Core::Compile
