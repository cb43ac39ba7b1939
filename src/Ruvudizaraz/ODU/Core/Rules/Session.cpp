// The session rules.
#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <filesystem>

namespace Ruvudizaraz::ODU::Core {
namespace fs = std::filesystem;
using namespace Shake;
using vesk::graph::Action;

namespace {

// Sets a present session's bytes apart from those of no session (0).
constexpr std::uint64_t sessionSalt = 0x9e3779b97f4a7c15ULL;

// A path the loader named, absolute against the working directory (the
// project root) and normalised.
NormalizedFilePath dependencyPath(const std::string& p) {
  if (p.empty()) return Types::emptyFilePath();
  return Types::toNormalizedFilePathPrime(fs::absolute(fs::path(p)).lexically_normal().string());
}

} // namespace

std::string encodeInt64(std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(u & 0xff);
    u >>= 8;
  }
  return out;
}

std::string sessionCutoffBytes(const std::shared_ptr<const Types::HscEnvEq>& session) {
  if (!session) return encodeInt64(0);
  std::uint64_t h = hashCombine(sessionSalt, session->envUnique());
  if (h == 0) h = 1; // 0 stands for no session
  return encodeInt64(static_cast<std::int64_t>(h));
}

std::optional<std::shared_ptr<const Types::HscEnvEq>>
ghcSessionDepsDefinition(Action& a, bool fullModSummary, const GhcSessionDepsConfig& config,
                         const Types::HscEnvEq& env, const NormalizedFilePath& file) {
  Import::LocatedImports imports = use_(a, GetLocatedImports{}, file);
  std::vector<NormalizedFilePath> deps;
  for (const auto& [name, location] : imports) {
    // An import nobody can find: no session, and nothing more is read.
    if (!location) return std::nullopt;
    deps.push_back(location->artifactFilePath);
  }
  if (config.fullModuleGraph) (void)use_(a, ReportImportCycles{}, file);
  if (fullModSummary)
    (void)use_(a, GetModSummary{}, file);
  else
    (void)use_(a, GetModSummaryWithoutTimestamps{}, file);
  // The imports' own dependency sessions first: their interfaces below them
  // are then built too.
  (void)uses_(a, GhcSessionDeps_{fullModSummary}, deps);
  (void)uses_(a, GetModIface{}, deps);
  if (config.fullModuleGraph)
    (void)useNoFile_(a, GetModuleGraph{});
  else
    (void)uses_(a, GetModSummaryWithoutTimestamps{}, deps);
  // Our compile step reads the imports' interfaces from the component's
  // interface directory, where GetModIface has just put them, so the file's
  // own compiler session serves; the new identity tells readers that the
  // interfaces below may have changed.
  return Types::updateHscEnvEq(env, env.hscEnv());
}

vesk::graph::Rules loadGhcSession(vesk::plugin::Recorder<Core::Log> recorder,
                                  GhcSessionDepsConfig config) {
  Shake::Recorder shake = shakeRecorder(recorder);
  vesk::graph::Rules rules;
  rules += defineEarlyCutOffNoFile<GhcSessionIO>(shake, [](Action& a, const GhcSessionIO&) {
    a.alwaysRerun();
    Types::IdeOptions options = getIdeOptions(a);
    if (!options.optGhcSession) throw std::runtime_error("No session loader in the IDE options");
    IdeGhcSession session = options.optGhcSession(a);
    return std::pair{encodeInt64(session.sessionVersion), std::move(session)};
  });

  using SessionPtr = std::shared_ptr<const Types::HscEnvEq>;
  rules += defineEarlyCutoff<GhcSession>(
      shake, Rule<GhcSession>{[](Action& a, const GhcSession&, const NormalizedFilePath& file) {
        IdeGhcSession io = useNoFile_(a, GhcSessionIO{});
        Types::LoadSessionResult answer;
        {
          // Waiting for the loader is not work: let the pool run other keys.
          Action::BlockingScope blocking(a);
          answer = io.loadSessionFun(file.path, a.stopToken());
        }
        for (const auto& dep : answer.dependencies) {
          NormalizedFilePath p = dependencyPath(dep);
          // Only recorded: a change of the file reruns this rule.
          if (use_(a, GetFileExists{}, p)) (void)use_(a, GetModificationTime, p);
        }
        std::optional<SessionPtr> value;
        if (answer.session) value = answer.session;
        return std::pair{std::optional<std::string>(sessionCutoffBytes(answer.session)),
                         IdeResult<SessionPtr>{std::move(answer.diagnostics), std::move(value)}};
      }});

  rules += defineEarlyCutoff<GhcSessionDeps_>(
      shake, RuleNoDiagnostics<GhcSessionDeps_>{[config](Action& a, const GhcSessionDeps_& key,
                                                         const NormalizedFilePath& file) {
        SessionPtr env = use_(a, GhcSession{}, file);
        auto session = ghcSessionDepsDefinition(a, key.fullModSummary, config, *env, file);
        return std::pair{std::optional<std::string>(), std::move(session)};
      }});
  return rules;
}

} // namespace Ruvudizaraz::ODU::Core
