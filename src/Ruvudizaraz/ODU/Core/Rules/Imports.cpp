// The import rules, as thin wrappers that read the build graph and hand what
// they read to the import modules.
#include "Ruvudizaraz/ODU/Core/Rules/Imports.hpp"

#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/GHC/HscEnvEq.hpp"
#include "Ruvudizaraz/ODU/Import/LocatedImports.hpp"
#include "Ruvudizaraz/ODU/Import/ModuleGraph.hpp"

namespace Ruvudizaraz::ODU::Core {

using namespace Shake;

namespace {

// Gives the module graph walk its reads as callbacks over the running action. Each callback holds
// `a` by reference, so the result must not outlive the rule body that made it.
Import::ModuleGraphInputs graphInputs(Action& a) {
  Import::ModuleGraphInputs in;
  in.getModSummaries = [&a](const std::vector<NormalizedFilePath>& files) {
    auto results = uses(a, GetModSummaryWithoutTimestamps{}, files);
    std::vector<std::optional<Import::WalkedSummary>> out;
    out.reserve(results.size());
    // The output keeps one slot per file asked for, in the same order, because a summary carries
    // no mark of which request it answers. With three files whose second has no summary, the slots
    // are a summary, an empty one and a summary.
    for (auto& r : results) {
      if (r)
        out.push_back(Import::WalkedSummary{r->msrModSummary, r->msrFingerprint});
      else
        out.emplace_back();
    }
    return out;
  };
  in.getLocatedImports = [&a](const NormalizedFilePath& f) {
    return use(a, GetLocatedImports{}, f);
  };
  in.getLocatedImportsOf = [&a](const std::vector<NormalizedFilePath>& files) {
    return uses(a, GetLocatedImports{}, files);
  };
  return in;
}

} // namespace

// Collects the file's summary, the known targets, the session and the options from the build
// graph, then leaves the search itself to `Import::locatedImports`. Its diagnostics and imports
// are both passed on, so problems with single imports can be reported beside the list.
vesk::graph::Rules getLocatedImportsRule(vesk::plugin::Recorder<Core::Log> recorder) {
  return define<GetLocatedImports>(
      shakeRecorder(recorder),
      [](Action& a, const GetLocatedImports&,
         const NormalizedFilePath& file) -> IdeResult<Import::LocatedImports> {
        ModSummaryResult ms = use_(a, GetModSummaryWithoutTimestamps{}, file);
        // `in` below takes raw pointers into the summary, the targets and the session's interner.
        // These locals own them and have to stay alive until `locatedImports` returns.
        std::shared_ptr<const Types::KnownTargets> targets = useNoFileShared_(a, GetKnownTargets{});
        std::shared_ptr<const GHC::HscEnvEq> env = use_(a, GhcSession{}, file);
        Types::IdeOptions options = getIdeOptions(a);

        const auto& hsc = env->hscEnv();
        Import::LocatedImportsInputs in;
        in.file = file;
        in.summary = ms.msrModSummary.get();
        in.knownTargets = targets.get();
        in.session.flags = hsc.hsc_dflags;
        in.session.homeUnitId = GHC::Compat::homeUnitId_(hsc.hsc_dflags);
        // A session without a unit environment leaves the unit state at its default.
        if (hsc.hsc_unit_env) in.session.unitState = hsc.hsc_unit_env->ue_units;
        in.session.interner = hsc.hsc_interner.get();
        in.envImportPaths = env->envImportPaths();
        in.modulesOnDisk = env->envModulesOnDisk();
        in.deps = env->deps();
        in.extensions = options.optExtensions;
        // Existence is asked through the action rather than straight from the file system, so the
        // search sees the same answers as the other rules.
        in.fileExists = [&a](const NormalizedFilePath& f) { return getFileExists(a, f); };
        auto r = Import::locatedImports(in);
        return {std::move(r.diagnostics), std::move(r.imports)};
      });
}

// Builds one graph for the whole workspace from the files among the known targets. The fingerprint
// is the cutoff value: when a rebuild yields the same one, rules that read the graph need not run
// again.
vesk::graph::Rules getModuleGraphRule(vesk::plugin::Recorder<Core::Log> recorder) {
  return defineEarlyCutOffNoFile<GetModuleGraph>(
      shakeRecorder(recorder), [](Action& a, const GetModuleGraph&) {
        Types::FileSet known = Types::toKnownFiles(*useNoFileShared_(a, GetKnownTargets{}));
        std::vector<NormalizedFilePath> files(known.begin(), known.end());
        // The walk numbers files in visiting order; a fixed start order keeps
        // the ids, and so the graph, the same for the same set of files.
        std::sort(files.begin(), files.end(),
                  [](const auto& x, const auto& y) { return x.path < y.path; });
        auto r = Import::buildModuleGraph(files, graphInputs(a));
        return std::pair{std::move(r.fingerprint),
                         std::make_shared<const Import::DependencyInformation>(std::move(r.info))};
      });
}

// Reports the cycles that `file` takes part in, looked up in the workspace graph, with the
// report's own fingerprint as the cutoff value.
vesk::graph::Rules reportImportCyclesRule(vesk::plugin::Recorder<Core::Log> recorder) {
  return defineEarlyCutoff<ReportImportCycles>(
      shakeRecorder(recorder),
      Rule<ReportImportCycles>{
          [](Action& a, const ReportImportCycles&, const NormalizedFilePath& file)
              -> std::pair<std::optional<std::string>, IdeResult<std::monostate>> {
            std::shared_ptr<const Import::DependencyInformation> graph =
                useNoFile_(a, GetModuleGraph{});
            // Names are looked up on request, so only the modules the report asks about are read.
            // A module without a summary gives no name instead of ending the rule here.
            auto nameOf = [&a](const NormalizedFilePath& f) -> std::optional<std::string> {
              auto ms = use(a, GetModSummaryWithoutTimestamps{}, f);
              if (!ms) return std::nullopt;
              return std::string(GHC::ms_mod_name(*ms->msrModSummary).moduleNameFS.view());
            };
            auto r = Import::reportImportCycles(file, *graph, nameOf);
            // A missing summary is raised as a failed dependency on the summary key, so the rule
            // fails as it would for any absent input and does not publish a report with a module
            // left unnamed.
            if (std::holds_alternative<Import::MissingModuleSummary>(r))
              throw Types::BadDependency(GetModSummaryWithoutTimestamps{}.show());
            auto& report = std::get<Import::ImportCycleReport>(r);
            // Diagnostics and value are set apart from each other. The value carries no data; its
            // presence alone tells readers they may go on, and `importFailureDiagnostics` returns
            // nothing for a file that lacks it.
            IdeResult<std::monostate> out{std::move(report.diagnostics), std::nullopt};
            if (report.hasValue) out.value = std::monostate{};
            return {std::move(report.fingerprint), std::move(out)};
          }});
}

} // namespace Ruvudizaraz::ODU::Core
