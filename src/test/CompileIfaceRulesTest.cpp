// The interface rules over the real build graph, the real GHC and a real
// index database: interfaces of files that are not open come from disk when
// their record allows and from a forced compile otherwise (counted by the
// rebuild counter), their `.hie` files land in the index, a warm restart
// compiles nothing, and the linkable rule hands out object files.
#include "RecompTestSupport.hpp"
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Index.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Typecheck.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Iface.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/HieRead.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"
#include "pretty/Show.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace Ruvudizaraz::ODU::Core::Compile::recomp_test {
namespace {

using Shake::IdeResult;
using Shake::IdeState;
using vesk::graph::Action;
namespace Service = Core::Service;

std::string moduleOf(const lsp::NormalizedFilePath& f) {
  return fs::path(f.path).stem().string();
}

// The rules below the interface rules, answered from the project: its
// summaries, one session, its files' times on disk; GhcSessionDeps waits
// for the interfaces of the file's home imports, as the session rule does.
struct IdeConfig {
  std::set<std::string> needObject;
  std::map<std::string, IsFileOfInterestResult> foi; // NotFOI when absent
  // Run after each forced compile, with the module's name.
  std::function<void(const std::string&)> afterCompile = {};
};

TcModuleResult typechecked(const GHC::ModSummary& s, CompileResult compiled) {
  TcModuleResult tc;
  tc.tmrParsed =
      Lazy<ParsedModule>::ready(ParsedModule{std::make_shared<const GHC::ModSummary>(s), {}});
  tc.tmrTypechecked = Lazy<std::shared_ptr<const CompileResult>>::ready(
      std::make_shared<const CompileResult>(std::move(compiled)));
  return tc;
}

vesk::graph::Rules projectRules(Project& p, std::shared_ptr<const GHC::HscEnvEq> session,
                                const IdeConfig& config) {
  auto needObject = config.needObject;
  Shake::Recorder none;
  vesk::graph::Rules rules;
  rules += Shake::define<GetModificationTime_>(
      none, [](Action&, const GetModificationTime_&, const lsp::NormalizedFilePath& f) {
        std::error_code ec;
        auto t = fs::last_write_time(f.path, ec);
        if (ec) return IdeResult<FileVersion>{};
        return IdeResult<FileVersion>{
            {}, ModificationTime{static_cast<int64_t>(t.time_since_epoch().count())}};
      });
  rules += Shake::define<GetModSummary>(
      none, [&p, session](Action&, const GetModSummary&, const lsp::NormalizedFilePath& f) {
        ModSummaryResult r;
        r.msrModSummary = std::make_shared<const GHC::ModSummary>(p.summary(moduleOf(f)));
        r.msrFingerprint = GHC::fingerprintFromByteString(readFile(f.path));
        r.msrHscEnv = session;
        return IdeResult<ModSummaryResult>{{}, r};
      });
  rules += Shake::define<GetModSummaryWithoutTimestamps>(
      none, [](Action& a, const GetModSummaryWithoutTimestamps&, const lsp::NormalizedFilePath& f) {
        return IdeResult<ModSummaryResult>{{}, Shake::use_(a, GetModSummary{}, f)};
      });
  rules += Shake::define<GhcSession>(
      none, [session](Action&, const GhcSession&, const lsp::NormalizedFilePath&) {
        return IdeResult<std::shared_ptr<const GHC::HscEnvEq>>{{}, session};
      });
  // Files are as they are on disk.
  rules += Shake::define<GetFileContents>(
      none, [](Action&, const GetFileContents&, const lsp::NormalizedFilePath&) {
        return IdeResult<KeyResult<GetFileContents>>{
            {}, std::pair{FileVersion{ModificationTime{0}}, std::optional<std::string>()}};
      });
  rules += Shake::define<GhcSessionDeps_>(
      none, [&p, session](Action& a, const GhcSessionDeps_&, const lsp::NormalizedFilePath& f) {
        std::vector<lsp::NormalizedFilePath> deps;
        for (const auto& imp : p.summary(moduleOf(f)).ms_textual_imps) {
          auto src = p.source(imp.name.unLoc.moduleNameFS.str());
          if (fs::exists(src)) deps.push_back(Types::toNormalizedFilePathPrime(src.string()));
        }
        (void)Shake::uses_(a, GetModIface{}, deps);
        return IdeResult<std::shared_ptr<const GHC::HscEnvEq>>{{}, session};
      });
  rules += Shake::define<NeedsCompilation>(
      none, [needObject](Action&, const NeedsCompilation&, const lsp::NormalizedFilePath& f) {
        std::optional<LinkableType> l;
        if (needObject.count(moduleOf(f))) l = LinkableType::ObjectLinkable;
        return IdeResult<std::optional<LinkableType>>{{}, l};
      });
  rules += Shake::define<IsFileOfInterest>(
      none, [foi = config.foi](Action&, const IsFileOfInterest&, const lsp::NormalizedFilePath& f) {
        auto it = foi.find(moduleOf(f));
        return IdeResult<IsFileOfInterestResult>{
            {}, it == foi.end() ? IsFileOfInterestResult(NotFOI{}) : it->second};
      });
  // The typecheck of a file of interest: its compile, as the typecheck rule
  // makes it (imports first).
  rules += Shake::define<TypeCheck>(
      none, [&p, needObject](Action& a, const TypeCheck&, const lsp::NormalizedFilePath& f) {
        (void)Shake::use_(a, GhcSessionDeps, f);
        auto s = p.summary(moduleOf(f));
        std::optional<LinkableType> l;
        if (needObject.count(moduleOf(f))) l = LinkableType::ObjectLinkable;
        auto compiled = p.compileAndPublish(s, l, {});
        if (!compiled) return IdeResult<TcModuleResult>{};
        return IdeResult<TcModuleResult>{{}, typechecked(s, std::move(*compiled))};
      });
  // Report's imports: Shapes, found; Missing, not.
  rules += Shake::define<GetLocatedImports>(
      none, [&p](Action&, const GetLocatedImports&, const lsp::NormalizedFilePath&) {
        Import::LocatedImports imports;
        GHC::LocatedModuleName shapes{ghc::ModuleName{p.names.intern("Shapes")}, {}};
        GHC::LocatedModuleName missing{ghc::ModuleName{p.names.intern("Missing")}, {}};
        Import::ArtifactsLocation at;
        at.artifactFilePath = Types::toNormalizedFilePathPrime(p.source("Shapes").string());
        imports.emplace_back(shapes, at);
        imports.emplace_back(missing, std::nullopt);
        return IdeResult<Import::LocatedImports>{{}, imports};
      });
  return rules;
}

// The compile step over the project, counting compiles per module.
Rules::IfaceCompileStep compileStep(Project& p, std::map<std::string, int>& compiles,
                                    std::function<void(const std::string&)> after) {
  return {[&p, &compiles, after](Action&, const GHC::HscEnvEq&, const GHC::ModSummary& s,
                                 const lsp::NormalizedFilePath&, std::optional<LinkableType> l,
                                 const std::vector<std::string>& extra)
              -> std::pair<std::vector<Types::FileDiagnostic>, std::optional<TcModuleResult>> {
    ++compiles[ms_mod_name(s).moduleNameFS.str()];
    auto compiled = p.compileAndPublish(s, l, extra);
    if (after) after(ms_mod_name(s).moduleNameFS.str());
    if (!compiled) return {};
    // As the IDE's typecheck answers: a summary with the deferral switches
    // the compile added, which the module's next load must not take for a
    // change of its settings.
    GHC::ModSummary deferring = s;
    deferring.ms_hspp_opts = Compile::addDeferralFlags(s.ms_hspp_opts);
    return {{}, typechecked(deferring, std::move(*compiled))};
  }};
}

// An IDE over the project with the index database at `db` (the server's
// database run, open until the IDE is gone).
struct Ide {
  Ide(Project& p, const fs::path& db, IdeConfig config = {}) {
    extrasQueue = std::make_shared<Shake::IndexQueue>();
    std::promise<Session::WithHieDb> opened;
    auto ready = opened.get_future();
    writer = std::jthread([&opened, path = db.string(), q = extrasQueue](std::stop_token st) {
      bool answered = false;
      auto status = Session::runWithDb(
          {}, path,
          [&](Session::HieDbRun& run) {
            answered = true;
            opened.set_value(run.withHieDb);
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any cv;
            cv.wait(lock, st, [] { return false; });
          },
          std::nullopt, q);
      if (!status && !answered) opened.set_value(Session::WithHieDb{});
    });
    withHieDb = ready.get();
    GHC::Compat::HscEnv env;
    env.hsc_ghc = p.probe();
    env.hsc_dflags = p.flags();
    auto session = GHC::newHscEnvEqPreserveImportPaths(env, {});
    vesk::graph::Rules rules = projectRules(p, session, config);
    Rules::RulesRecorder rec;
    rules += Rules::rebuildCounterGlobal();
    rules += Rules::compiledLinkablesGlobal();
    rules += Rules::addIfaceCompileStep(compileStep(p, compiles, config.afterCompile));
    rules += Rules::getModIfaceFromDiskRule(rec);
    rules += Rules::getModIfaceFromDiskAndIndexRule(rec);
    rules += Rules::getModIfaceRule(rec);
    rules += Rules::getLinkableRule(rec);
    rules += Rules::getHieAstsRule(rec);
    rules += Rules::hieAstPersistentRule(rec);
    rules += Rules::generateCoreRule(rec);
    rules += Rules::getImportMapRule(rec);
    auto made =
        test::openRuleTestIde(rules, Types::defaultIdeOptions(nullptr), withHieDb, extrasQueue);
    EXPECT_TRUE(made);
    state = std::move(made).value();
    state->shakeExtras->ideNc = std::make_shared<ghc::NameCache>();
    Shake::shakeSessionInit(*state);
  }
  ~Ide() {
    if (state) Service::shutdown(*state);
  }

  template <class F> auto act(F f) {
    using T = decltype(f(std::declval<Action&>()));
    auto r = Service::runAction<T>("test", *state, std::function<T(Action&)>(f));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
    return std::move(r.value());
  }
  std::optional<HiFileResult> iface(const fs::path& src) {
    auto f = Types::toNormalizedFilePathPrime(src.string());
    return act([f](Action& a) { return Shake::use(a, GetModIface{}, f); });
  }
  std::int64_t rebuilds() {
    return act([](Action& a) { return Rules::getRebuildCount(a); });
  }
  bool indexIdle() {
    auto& w = state->shakeExtras->hiedbWriter;
    for (int i = 0; i < 500; ++i) {
      if (w.indexQueue->size() == 0 && w.indexPending.read().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::optional<hiedb::ModuleRow> row(const fs::path& src) {
    auto r = withHieDb(
        [&](hiedb::HieDb& db) { return hiedb::lookupHieFileFromSource(db, src.string()); });
    if (r && r.value()) return *r.value();
    return std::nullopt;
  }

  std::shared_ptr<Shake::IndexQueue> extrasQueue;
  Session::WithHieDb withHieDb;
  std::jthread writer;
  std::map<std::string, int> compiles;
  std::unique_ptr<IdeState> state;
};

TEST(IfaceRules, InterfacesFromDiskAreCompiledOnceIndexedAndReusedAfterARestart) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  fs::path db = dir / "index.hiedb";
  std::optional<hiedb::ModuleRow> shapesRow;
  {
    Ide ide(p, db);
    auto report = ide.iface(p.source("Report"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hirModIface->mi_module.moduleName.moduleNameFS.str(), "Report");
    EXPECT_EQ(ide.rebuilds(), 2);
    EXPECT_EQ(ide.compiles, (std::map<std::string, int>{{"Report", 1}, {"Shapes", 1}}));
    ASSERT_TRUE(ide.indexIdle());
    shapesRow = ide.row(p.source("Shapes"));
    ASSERT_TRUE(shapesRow);
    EXPECT_EQ(shapesRow->hash.hex(), *hieFileHash(p.summary("Shapes").ms_location.hieFile));
    EXPECT_TRUE(ide.row(p.source("Report")));
  }
  {
    // A warm restart: every interface from disk, nothing compiled or indexed.
    Ide ide(p, db);
    ASSERT_TRUE(ide.iface(p.source("Report")));
    EXPECT_EQ(ide.rebuilds(), 0);
    EXPECT_TRUE(ide.compiles.empty());
    EXPECT_EQ(ide.state->shakeExtras->hiedbWriter.indexQueue->size(), 0u);
  }
  p.edit("Shapes", "greet ::", "-- says hello\ngreet ::");
  {
    // Only the edited module is compiled; its importer's record still holds.
    Ide ide(p, db);
    ASSERT_TRUE(ide.iface(p.source("Report")));
    EXPECT_EQ(ide.compiles, (std::map<std::string, int>{{"Shapes", 1}}));
    EXPECT_EQ(ide.rebuilds(), 1);
    ASSERT_TRUE(ide.indexIdle());
    auto again = ide.row(p.source("Shapes"));
    ASSERT_TRUE(again);
    EXPECT_NE(again->hash, shapesRow->hash);
  }
  // The index row removed: the next run indexes the file on disk again
  // without compiling.
  {
    Ide ide(p, db);
    ide.withHieDb([&](hiedb::HieDb& d) {
      return hiedb::deleteFileFromIndex(d, p.source("Report").string());
    });
    ASSERT_TRUE(ide.iface(p.source("Report")));
    EXPECT_TRUE(ide.compiles.empty());
    ASSERT_TRUE(ide.indexIdle());
    EXPECT_TRUE(ide.row(p.source("Report")));
  }
}

// A source that changes while GHC runs (a branch switch): the record
// describes the text that was compiled, so the next load compiles the new
// text rather than serving the interface of the old one.
TEST(IfaceRules, TheRecordDescribesTheTextGhcWasGiven) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  fs::path db = dir / "index.hiedb";
  const std::string compiled = readFile(p.source("Shapes"));
  {
    IdeConfig config;
    config.afterCompile = [&](const std::string& m) {
      if (m == "Shapes") p.edit("Shapes", "greet ::", "-- switched\ngreet ::");
    };
    Ide ide(p, db, config);
    ASSERT_TRUE(ide.iface(p.source("Report")));
    auto record = readRecord(p.summary("Shapes").ms_location.hiFile);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->sourceHash, md5Hex(compiled));
  }
  Ide ide(p, db);
  ASSERT_TRUE(ide.iface(p.source("Report")));
  EXPECT_EQ(ide.compiles, (std::map<std::string, int>{{"Shapes", 1}}));
}

// Each regeneration shows in the trace as its span and as a marker naming
// the module and the reason, in the text form of a pair of strings.
TEST(IfaceRules, RegenerationsAreMarkedInTheTrace) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  fs::path trace = dir / "trace.json";
  ASSERT_TRUE(Tracing::startTracing(trace.string()));
  {
    Ide ide(p, dir / "index.hiedb");
    ASSERT_TRUE(ide.iface(p.source("Report")));
  }
  Tracing::finishTracing();
  std::ifstream in(trace);
  auto events = nlohmann::json::parse(in);
  std::map<std::uint64_t, std::map<std::string, std::string>> spans;
  std::set<std::uint64_t> regenerations;
  std::multiset<std::string> markers;
  for (const auto& e : events) {
    if (e["ph"] == "b" && e["name"] == "regenerate interface")
      regenerations.insert(e["id"].get<std::uint64_t>());
    if (e["ph"] == "n" && e["name"] == "tag")
      spans[e["id"].get<std::uint64_t>()][e["args"]["key"].get<std::string>()] =
          e["args"]["value"].get<std::string>();
    if (e["ph"] == "i" && e.contains("cat")) markers.insert(e["name"].get<std::string>());
  }
  std::multiset<std::string> expected;
  for (auto id : regenerations)
    expected.insert("regenerate interface (" + pretty::showString(spans[id]["Module"]) + "," +
                    pretty::showString(spans[id]["Reason"]) + ")");
  EXPECT_EQ(regenerations.size(), 2u);
  EXPECT_EQ(markers, expected);
  std::set<std::string> modules;
  for (auto id : regenerations)
    modules.insert(spans[id]["Module"]);
  EXPECT_EQ(modules, (std::set<std::string>{"Report", "Shapes"}));
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(markers.begin()->rfind("regenerate interface (\"Report\",\"", 0), 0u);
}

TEST(IfaceRules, LinkablesAreTheObjectFiles) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Answer");
  Ide ide(p, dir / "index.hiedb", IdeConfig{{"Answer"}, {}});
  auto f = Types::toNormalizedFilePathPrime(p.source("Answer").string());
  auto l = ide.act([f](Action& a) { return Shake::use(a, GetLinkable{}, f); });
  ASSERT_TRUE(l);
  EXPECT_EQ(l->linkableHomeMod.hm_linkable, p.summary("Answer").ms_location.objFile);
  EXPECT_EQ(l->linkableHash, GHC::fingerprintToBS(GHC::fingerprintFromByteString(
                                 readFile(p.summary("Answer").ms_location.objFile))));
  auto linked = ide.act([](Action& a) { return Rules::currentLinkables(a); });
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked.begin()->second.objectFile, p.summary("Answer").ms_location.objFile);
}

TEST(IfaceRules, ExtendedInterfacesOfFilesOfInterest) {
  ScratchDir dir;
  Project p(dir.path());
  p.addFixture("Shapes");
  p.addFixture("Report");
  p.addFixture("Answer");
  IdeConfig config{{"Answer"}, {{"Report", IsFOI{OnDisk{}}}, {"Answer", IsFOI{Modified{false}}}}};
  Ide ide(p, dir / "index.hiedb", config);
  auto file = [&](const char* m) { return Types::toNormalizedFilePathPrime(p.source(m).string()); };
  auto report = file("Report");
  auto hie = ide.act([&](Action& a) { return Shake::use(a, GetHieAst{}, report); });
  ASSERT_TRUE(hie);
  EXPECT_EQ(hie->hieModule->moduleName.moduleNameFS.str(), "Report");
  EXPECT_TRUE(std::holds_alternative<HieFresh>(hie->hieKind));
  bool greet = false;
  for (const auto& [id, _] : *hie->refMap)
    if (const auto* n = std::get_if<ghc::Name>(&id))
      greet |= n->nameOccName.occNameFS.str() == "greet";
  EXPECT_TRUE(greet);
  // A fresh AST carries the type references the references query reads:
  // `report :: String` mentions String.
  bool string = false;
  for (const auto& [n, spans] : *hie->typeRefs)
    string |= n.nameOccName.occNameFS.str() == "String" && !spans.empty();
  EXPECT_TRUE(string);
  ASSERT_TRUE(ide.indexIdle());
  EXPECT_TRUE(ide.row(p.source("Report"))); // on disk: written and indexed
  // Not open in the editor: the stored result keeps the file's bytes; a copy
  // that reads the AST decodes it for itself and the stored result stays so.
  EXPECT_FALSE(hie->hieAst.decoded());
  ASSERT_TRUE(hie->hieAst);
  EXPECT_EQ(hie->hieAst.file()->hie_module.moduleName.moduleNameFS.str(), "Report");
  EXPECT_FALSE(hie->hieAst->getAsts.empty());
  auto again = ide.act([&](Action& a) { return Shake::use(a, GetHieAst{}, report); });
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->hieAst.decoded());

  // A file of interest with unsaved edits: trees, but no index work. Open in
  // the editor, its AST is held decoded.
  auto answer = file("Answer");
  lsp::VirtualFileSystem editor;
  editor.open({lsp::TextDocumentItem{lsp::fromNormalizedUri(answer.uri), "haskell", 1,
                                     readFile(p.source("Answer"))}});
  ide.state->shakeExtras->vfsVar.write(editor.snapshot());
  auto opened = ide.act([&](Action& a) { return Shake::use(a, GetHieAst{}, answer); });
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->hieAst.decoded());
  EXPECT_TRUE(ide.state->shakeExtras->hiedbWriter.indexPending.read().empty());
  EXPECT_EQ(ide.state->shakeExtras->hiedbWriter.indexQueue->size(), 0u);
  EXPECT_FALSE(ide.row(p.source("Answer")));

  // The interface of a file of interest on disk is built from its compile
  // and counted.
  auto before = ide.rebuilds();
  ASSERT_TRUE(ide.act([&](Action& a) { return Shake::use(a, GetModIface{}, report); }));
  EXPECT_EQ(ide.rebuilds(), before + 1);
  EXPECT_TRUE(readRecord(p.summary("Report").ms_location.hiFile));

  // What the index knows, before any build: the indexed trees, positions
  // mapped to the text now.
  auto& extras = *ide.state->shakeExtras;
  auto lookup =
      extras.persistentKeys.with([](auto& m) { return m.at(vesk::graph::newKey(GetHieAst{})); });
  p.edit("Report", "report ::", "\n\nreport ::");
  auto found = lookup(extras, report);
  ASSERT_TRUE(found);
  const auto* fromDisk = std::get<0>(*found).get<HieAstResult>();
  ASSERT_TRUE(fromDisk);
  EXPECT_TRUE(std::holds_alternative<HieFromDisk>(fromDisk->hieKind));
  EXPECT_FALSE(std::get<2>(*found));    // not open: no document version
  EXPECT_FALSE(lookup(extras, answer)); // never indexed
  // A source that is no longer text, or no longer there: nothing to map to.
  fs::path reportSource = p.source("Report");
  std::string saved = readFile(reportSource);
  writeFile(reportSource, saved + "\n-- \xff\xfe\n");
  EXPECT_FALSE(lookup(extras, report));
  fs::remove(reportSource);
  EXPECT_FALSE(lookup(extras, report));
  writeFile(reportSource, saved);
  EXPECT_TRUE(lookup(extras, report));

  // The file value from the build results, written nowhere: the compile's
  // trees with the source as it is now.
  // GHC's own file of the compile is the oracle.
  auto answerHie = p.summary("Answer").ms_location.hieFile;
  auto byGhc = ghc::readHieFile(answerHie.string(), *ide.state->shakeExtras->ideNc);
  ASSERT_TRUE(byGhc);
  fs::remove(answerHie);
  auto value = ide.act([&](Action& a) { return Rules::getHieFile(a, answer); });
  ASSERT_TRUE(value);
  const ghc::HieFile& oracle = byGhc.value().hie_file_result;
  EXPECT_EQ(value->hie_module, oracle.hie_module);
  EXPECT_EQ(value->hie_asts, oracle.hie_asts);
  EXPECT_EQ(value->hie_exports, oracle.hie_exports);
  EXPECT_EQ(value->hie_types, oracle.hie_types);
  EXPECT_EQ(value->hie_hs_file, p.source("Answer").string());
  EXPECT_EQ(value->hie_hs_src, readFile(p.source("Answer")));
  EXPECT_FALSE(fs::exists(answerHie));

  auto imports = ide.act([&](Action& a) { return Shake::use(a, GetImportMap{}, report); });
  ASSERT_TRUE(imports);
  ASSERT_EQ(imports->importMap.size(), 1u);
  EXPECT_EQ(imports->importMap.begin()->second, file("Shapes"));

  // Every typechecked module has its core's exports; only a compile that
  // made code has the object file.
  auto exported = [](const ModGuts& g, const std::string& name) {
    for (const auto& item : g.mg_exports)
      for (const auto& n : ghc::availNames(item))
        if (n.nameOccName.occNameFS.str() == name) return true;
    return false;
  };
  auto core = ide.act([&](Action& a) { return Shake::use(a, GenerateCore{}, answer); });
  ASSERT_TRUE(core);
  EXPECT_EQ(core->objectFile, p.summary("Answer").ms_location.objFile);
  EXPECT_FALSE(core->objectHash.empty());
  auto typedOnly = ide.act([&](Action& a) { return Shake::use(a, GenerateCore{}, report); });
  ASSERT_TRUE(typedOnly);
  EXPECT_FALSE(typedOnly->objectFile);
  EXPECT_TRUE(exported(*typedOnly, "report"));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile::recomp_test
