// The session rules.
#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/MergeEnvs.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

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

// A direct import as a loaded home module: its interface with no object
// code (the linkable rule compiles that on demand).
GHC::Compat::HomeModInfo homeModInfo(const HiFileResult& r) {
  const GHC::ModSummary& ms = *r.hirModSummary;
  GHC::Compat::HomeModInfo info;
  info.hm_module = ms.ms_mod;
  info.hm_src = ms.ms_hsc_src == GHC::HscSource::HsBootFile ? ghc::HscSource::HsBootFile
                : ms.ms_hsc_src == GHC::HscSource::HsigFile ? ghc::HscSource::HsigFile
                                                            : ghc::HscSource::HsSrcFile;
  info.hm_source_file = ms.ms_location.hsFile.value_or(fs::path(ms.ms_hspp_file));
  info.hm_location = ms.ms_location;
  info.hm_iface = r.hirModIface;
  return info;
}

// The file's node, then its imports' graphs in import order, each module
// once (its first occurrence wins). The imports' nodes are shared, not
// copied.
GHC::ModuleGraph assembledGraph(std::shared_ptr<const GHC::ModSummary> summary,
                                const std::vector<ModSummaryResult>& imports,
                                const std::vector<GHC::Compat::HscEnv>& depSessions) {
  GHC::ModuleNode own{{}, std::move(summary)};
  for (const auto& i : imports)
    own.dependencies.push_back(GHC::mkNodeKey(*i.msrModSummary));
  GHC::ModuleGraph graph;
  std::set<std::tuple<ghc::UnitId, ghc::ModuleName, GHC::IsBootInterface>> seen;
  auto add = [&](std::shared_ptr<const GHC::ModuleNode> n) {
    GHC::NodeKey_Module key = GHC::mkNodeKey(*n->summary);
    if (seen.emplace(key.unitId, key.moduleName, key.isBoot).second)
      graph.mg_mss.push_back(std::move(n));
  };
  add(std::make_shared<const GHC::ModuleNode>(std::move(own)));
  for (const auto& d : depSessions)
    if (d.hsc_mod_graph)
      for (const auto& n : d.hsc_mod_graph->mg_mss)
        add(n);
  return graph;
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

std::string sessionCutoffBytes(const std::shared_ptr<const GHC::HscEnvEq>& session) {
  if (!session) return encodeInt64(0);
  std::uint64_t h = hashCombine(sessionSalt, session->envUnique());
  if (h == 0) h = 1; // 0 stands for no session
  return encodeInt64(static_cast<std::int64_t>(h));
}

std::optional<std::shared_ptr<const GHC::HscEnvEq>>
ghcSessionDepsDefinition(Action& a, bool fullModSummary, const GhcSessionDepsConfig& config,
                         const GHC::HscEnvEq& env, const NormalizedFilePath& file) {
  Import::LocatedImports imports = use_(a, GetLocatedImports{}, file);
  std::vector<NormalizedFilePath> deps;
  for (const auto& [name, location] : imports) {
    // An import nobody can find: no session, and nothing more is read.
    if (!location) return std::nullopt;
    deps.push_back(location->artifactFilePath);
  }
  if (config.fullModuleGraph) (void)use_(a, ReportImportCycles{}, file);
  std::shared_ptr<const GHC::ModSummary> summary =
      fullModSummary ? use_(a, GetModSummary{}, file).msrModSummary
                     : use_(a, GetModSummaryWithoutTimestamps{}, file).msrModSummary;
  // The imports' own dependency sessions first: each already holds
  // everything below its module.
  std::vector<GHC::Compat::HscEnv> depSessions;
  for (const auto& d : uses_(a, GhcSessionDeps_{fullModSummary}, deps))
    depSessions.push_back(d->hscEnv());
  std::vector<GHC::Compat::HomeModInfo> direct;
  for (const auto& r : uses_(a, GetModIface{}, deps))
    direct.push_back(homeModInfo(r));
  std::shared_ptr<const GHC::ModuleGraph> graph =
      config.fullModuleGraph
          ? useNoFile_(a, GetModuleGraph{})->depModuleGraph
          : std::make_shared<const GHC::ModuleGraph>(assembledGraph(
                summary, uses_(a, GetModSummaryWithoutTimestamps{}, deps), depSessions));
  return GHC::updateHscEnvEq(
      env, Compile::mergeEnvs(env.hscEnv(), std::move(graph), *summary, direct, depSessions));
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

  using SessionPtr = std::shared_ptr<const GHC::HscEnvEq>;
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
