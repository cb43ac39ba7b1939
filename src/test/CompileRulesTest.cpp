// The parse, summary and typecheck rules in a build graph, over fixtures
// compiled by the installed GHC. The file and session rules they read are
// small rules of this test: file texts from disk or an editor map, and one
// session from real flags.
#include "CompileTestSupport.hpp"
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Parse.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/TypeCheck.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace Ruvudizaraz::ODU::Core {
namespace {

namespace Service = Core::Service;
using Compile::test::fixture;
using Compile::test::Project;
using Shake::Action;
using Types::NormalizedFilePath;

// What the test's own file rules answer and what they were asked.
struct Files {
  // Guards the members below. The rules use them while a build runs and the tests change them in
  // between, so both sides take the lock.
  std::mutex mutex;
  std::map<std::string, std::string> editor; // open documents' texts
  std::set<std::string> notOfInterest;
  std::vector<std::string> versionsAsked;
  // The project's module graph, none by default.
  std::optional<std::shared_ptr<const Import::DependencyInformation>> graph;

  // Returns a copy made under the lock, so the caller holds no reference into the map. No entry
  // means that the document is not open, and the contents rule then answers without a text.
  std::optional<std::string> text(const std::string& f) {
    std::lock_guard l(mutex);
    auto it = editor.find(f);
    return it == editor.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// Every test gets its own project, rules and build state. A test asks for a key with ask, reads
// what was reported with diagnostics, and changes a document with edit.
class CompileRules : public ::testing::Test {
protected:
  void SetUp() override {
    // Log messages may arrive from the threads that run rules, so they are stored under a mutex of
    // their own, apart from the one for the files.
    vesk::plugin::Recorder<Log> rulesRecorder([this](const vesk::plugin::WithPriority<Log>& r) {
      std::lock_guard l(logMutex);
      logs.push_back(r.payload);
    });
    Shake::Recorder shake = shakeRecorder(rulesRecorder);
    // The rules keep this bare pointer for as long as the build state lives, so the files must
    // outlive that state.
    Files* fs = &files;
    auto session = project.session;
    vesk::graph::Rules rules;
    // This rule and the next give the same session whatever file is asked about, so dependencies
    // are not loaded into it one by one.
    rules += Shake::define<GhcSession>(
        shake, [session](Action&, const GhcSession&, const NormalizedFilePath&) {
          return Shake::IdeResult<std::shared_ptr<const GHC::HscEnvEq>>{{}, session};
        });
    rules += Shake::define<GhcSessionDeps_>(
        shake, [session](Action&, const GhcSessionDeps_&, const NormalizedFilePath&) {
          return Shake::IdeResult<std::shared_ptr<const GHC::HscEnvEq>>{{}, session};
        });
    // The version is the same constant for every file and says nothing about a change. An edit is
    // noticed because edit marks this key as dirty.
    rules += Shake::define<GetFileContents>(
        shake, [fs](Action&, const GetFileContents&, const NormalizedFilePath& f) {
          return Shake::IdeResult<KeyResult<GetFileContents>>{
              {}, std::pair{FileVersion{ModificationTime{0}}, fs->text(f.path)}};
        });
    rules += Shake::define<GetModificationTime_>(
        shake,
        [fs](Action&, const GetModificationTime_&,
             const NormalizedFilePath& f) -> Shake::IdeResult<FileVersion> {
          {
            // The path is noted before the file is looked up, so a question about a missing file
            // is recorded as well. The inner scope frees the lock before the disk is touched.
            std::lock_guard l(fs->mutex);
            fs->versionsAsked.push_back(f.path);
          }
          std::error_code ec;
          auto t = std::filesystem::last_write_time(f.path, ec);
          // A missing file gives a diagnostic and no value. The error code keeps the lookup from
          // throwing inside a rule.
          if (ec) return {{Types::ideErrorText(f, "File does not exist: " + f.path)}, std::nullopt};
          return {{}, FileVersion{ModificationTime{t.time_since_epoch().count()}}};
        });
    rules += Shake::define<IsFileOfInterest>(
        shake, [fs](Action&, const IsFileOfInterest&, const NormalizedFilePath& f) {
          std::lock_guard l(fs->mutex);
          // Files count as being of interest unless a test lists them, so the set has to be filled
          // before the first question about that file.
          IsFileOfInterestResult r = fs->notOfInterest.count(f.path)
                                         ? IsFileOfInterestResult{NotFOI{}}
                                         : IsFileOfInterestResult{IsFOI{OnDisk{}}};
          return Shake::IdeResult<IsFileOfInterestResult>{{}, r};
        });
    rules += Shake::defineNoDiagnostics<GetModuleGraph>(
        shake, [fs](Action&, const GetModuleGraph&, const NormalizedFilePath&) {
          std::lock_guard l(fs->mutex);
          // With no graph set, the rule yields no value, which is the state most tests here run
          // in.
          return fs->graph;
        });
    rules += Shake::defineNoDiagnostics<GetClientSettings>(
        shake, [](Action&, const GetClientSettings&, const NormalizedFilePath&) {
          return std::optional<HashedClientSettings>(HashedClientSettings{});
        });
    // From here on the rules are the real ones; those above supply what they read.
    rules += getParsedModuleRule(rulesRecorder);
    rules += getParsedModuleWithCommentsRule(rulesRecorder);
    rules += getModSummaryRule(displayTHWarning, rulesRecorder);
    rules += typeCheckRule(rulesRecorder);
    rules += needsCompilationRules(true, rulesRecorder);
    auto ide = test::openRuleTestIde(rules);
    // A fatal failure here skips the test's body but still runs TearDown, which is why that one
    // checks the state before shutting it down.
    ASSERT_TRUE(ide) << ide.error().message;
    state = std::move(ide).value();
    Shake::shakeSessionInit(*state);
  }

  void TearDown() override {
    if (state) Service::shutdown(*state);
  }

  // Runs one rule for one file and waits for its answer. An empty result has two causes: the rule
  // gave no value, which tests may expect, or the action itself failed, which is also reported as
  // a test failure.
  template <class K> std::optional<KeyResult<K>> ask(const K& k, const std::filesystem::path& f) {
    auto r = Service::runAction<std::optional<KeyResult<K>>>("ask", *state, [k, f](Action& a) {
      return Shake::use(a, k, lsp::toNormalizedFilePath(f.string()));
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
    return r.ok() ? r.value() : std::nullopt;
  }

  template <class K>
  std::vector<Types::FileDiagnostic> diagnostics(const K& k, const std::filesystem::path& f) {
    // Looks up what is stored for the key and runs nothing, so the rule must have been asked for
    // before, directly or through another rule. No stored value gives an empty list, just like a
    // run without complaints.
    auto v = Shake::readValue(*state->shakeExtras, k, lsp::toNormalizedFilePath(f.string()));
    return v ? v->second : std::vector<Types::FileDiagnostic>{};
  }

  // The order matters: first the new text, then the dirty key, then the restart. Restarting
  // earlier could let a build read the old text or keep the old answer. The lock is released
  // before the restart, since the contents rule needs it.
  void edit(const std::filesystem::path& f, std::string text) {
    {
      std::lock_guard l(files.mutex);
      files.editor[f.string()] = std::move(text);
    }
    state->shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) {
      ks.insert(Types::toKey(GetFileContents{}, lsp::toNormalizedFilePath(f.string())));
    });
    state->shakeExtras->restartShakeSession(Shake::VFSUnmodified{}, "edit", {});
  }

  // Members are destroyed in reverse order, so the build state goes first, while the session,
  // files and logs its rules refer to still exist.
  Project project;
  Files files;
  std::mutex logMutex;
  std::vector<Log> logs;
  std::unique_ptr<Shake::IdeState> state;
};

TEST_F(CompileRules, TypeCheckPublishesTheCompilesDiagnosticsAndKeepsItsResult) {
  auto r = ask(TypeCheck{}, fixture("TypeError.hs"));
  // A deferred type error still leaves a usable module, so there is both a result and an error.
  // The flag on the result is what tells it from one that typechecked fully.
  ASSERT_TRUE(r) << "the IDE defers type errors";
  EXPECT_TRUE(r->tmrDeferredError);
  auto ds = diagnostics(TypeCheck{}, fixture("TypeError.hs"));
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);
  EXPECT_EQ(ds[0].diagnostic.source, "typecheck");

  // A syntax error is the parse's, reported once: the typecheck never runs.
  EXPECT_FALSE(ask(TypeCheck{}, fixture("ParseError.hs")));
  auto parse = diagnostics(GetParsedModule{}, fixture("ParseError.hs"));
  ASSERT_EQ(parse.size(), 1u);
  // The error is looked up under the parse's key, although the question was about the typecheck: a
  // diagnostic stays with the rule that raised it.
  EXPECT_EQ(parse[0].diagnostic.source, "parser");
}

// Each diagnostic names the phase of GHC's compile it comes from: the
// desugarer's warnings "compile", the renamer's "typecheck", a plugin that
// does not load "typecheck (initialize plugins)".
TEST_F(CompileRules, DiagnosticSourcesAreThePhasesGhcReportsThemIn) {
  ASSERT_TRUE(ask(TypeCheck{}, fixture("Phases.hs")));
  std::vector<std::tuple<int, std::string, std::string>> seen;
  // Messages are cut at the first line break, since the rest holds details this test does not
  // depend on. Without a break the whole message is kept.
  for (const auto& d : diagnostics(TypeCheck{}, fixture("Phases.hs")))
    seen.emplace_back(d.diagnostic.range.start.line, *d.diagnostic.source,
                      d.diagnostic.message.substr(0, d.diagnostic.message.find('\n')));
  // Sorted by line first, so the test does not rely on the order in which the phases report.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::tuple<int, std::string, std::string>>{
                      {5, "compile", "Pattern match(es) are non-exhaustive"},
                      {8, "typecheck", "Defined but not used: ‘y’"}}));

  // A plugin that cannot be loaded is not deferred like a type error: no module comes out, and the
  // error is the only diagnostic.
  EXPECT_FALSE(ask(TypeCheck{}, fixture("NoPlugin.hs")));
  auto plugin = diagnostics(TypeCheck{}, fixture("NoPlugin.hs"));
  ASSERT_EQ(plugin.size(), 1u);
  EXPECT_EQ(plugin[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);
  EXPECT_EQ(plugin[0].diagnostic.source, "typecheck (initialize plugins)");
  EXPECT_NE(plugin[0].diagnostic.message.find("Could not find module ‘NoSuchPlugin’"),
            std::string::npos)
      << plugin[0].diagnostic.message;
}

TEST_F(CompileRules, TypecheckOfAFileNotOpenIsLoggedAndStillDone) {
  {
    std::lock_guard l(files.mutex);
    // The entry is matched by its exact text, so it must be spelled the way the rule sees the
    // path.
    files.notOfInterest.insert(fixture("Werror.hs").string());
  }
  EXPECT_TRUE(ask(TypeCheck{}, fixture("Werror.hs")));
  // Held to the end of the test, as the list must not grow while it is walked.
  std::lock_guard l(logMutex);
  int foi = 0;
  for (const auto& log : logs)
    if (auto* m = std::get_if<LogTypecheckedFOI>(&log)) {
      ++foi;
      EXPECT_EQ(m->file.path, fixture("Werror.hs").string());
    }
  // Exactly one entry: asking once must not log twice, and the file being closed must not stop the
  // typecheck.
  EXPECT_EQ(foi, 1);
}

TEST_F(CompileRules, ParsedModulesCarryTheirSummaries) {
  auto msr = ask(GetModSummary{}, fixture("Cpp.hs"));
  auto pm = ask(GetParsedModule{}, fixture("Cpp.hs"));
  auto withComments = ask(GetParsedModuleWithComments{}, fixture("Cpp.hs"));
  ASSERT_TRUE(msr && pm && withComments);
  EXPECT_EQ(pm->pm_mod_summary, msr->msrModSummary) << "the summary exactly as summarised";
  auto haddock = [](const ghc::DynFlags& f) {
    return std::count(f.other.begin(), f.other.end(), "-haddock");
  };
  // The options of the summary must stay free of the flag even when comments are kept. Added
  // there, it would make this summary differ from the one the plain parse carries.
  EXPECT_EQ(haddock(withComments->pm_mod_summary->ms_hspp_opts), 0);
  ASSERT_FALSE(pm->pm_extra_src_files.empty());
  std::lock_guard l(files.mutex);
  const auto& asked = files.versionsAsked;
  // The version question is what ties the parse to the header; without it, a change there would
  // leave a stale parse in place.
  EXPECT_NE(
      std::find(asked.begin(), asked.end(), fixture("cpp-defs.h").lexically_normal().string()),
      asked.end())
      << "an include's version is a dependency of the parse";
}

// An edit of the body has to reach the full summary and leave the fingerprint of the lean one as
// it was, so that whatever depends on the header alone need not run again.
TEST_F(CompileRules, SummaryWithoutTimestampsFollowsTheFingerprintOnly) {
  const auto file = fixture("Dep.hs");
  auto before = ask(GetModSummary{}, file);
  auto lean = ask(GetModSummaryWithoutTimestamps{}, file);
  ASSERT_TRUE(before && lean) << [&] {
    std::string out;
    for (const auto& d : diagnostics(GetModSummary{}, file))
      out += d.diagnostic.message + "\n";
    return out;
  }();
  // The lean summary carries no preprocessed text, and asking for it throws instead of giving an
  // outdated one.
  EXPECT_THROW(GHC::msHsppBuf(*lean->msrModSummary), std::logic_error);
  // Module name, export list and imports are as they should be for an unchanged header; just the
  // body becomes 40 + 1.
  edit(file, "module Dep (answer) where\n\nanswer :: Int\nanswer = 40 + 1\n");
  auto after = ask(GetModSummary{}, file);
  auto leanAfter = ask(GetModSummaryWithoutTimestamps{}, file);
  ASSERT_TRUE(after && leanAfter);
  EXPECT_NE(GHC::msHsppBuf(*after->msrModSummary).find("40 + 1"), std::string::npos)
      << "the editor's text is summarised";
  EXPECT_NE(after->msrModSummary->ms_hs_hash, before->msrModSummary->ms_hs_hash);
  EXPECT_EQ(leanAfter->msrFingerprint, lean->msrFingerprint);
}

// The first two modules both call for the warning and the third does not.
TEST_F(CompileRules, TemplateHaskellWarningOncePerState) {
  GHC::test::ScratchDir src;
  GHC::test::writeFile(src / "Q.hs", "{-# LANGUAGE QuasiQuotes #-}\nmodule Q where\n");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ask(GetModSummary{}, src / "Q.hs"));
  EXPECT_TRUE(ask(GetModSummary{}, fixture("Th.hs")));
  EXPECT_TRUE(ask(GetModSummary{}, fixture("Dep.hs")));
  // One warning leaves one line break on standard output. A warning per module would leave two,
  // and none at all would leave the capture empty.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n");
}

// A file that just joined the known targets is in no module graph yet: its
// need of code cannot be told, and its typecheck does not ask.
TEST_F(CompileRules, TypeCheckOfAFileOutsideTheModuleGraphIsDone) {
  {
    std::lock_guard l(files.mutex);
    // A graph that is present but has no entries differs from no graph: the lookup takes place and
    // fails to find the file. It is set before the first question, so the rule cannot have kept an
    // earlier answer.
    files.graph = std::make_shared<const Import::DependencyInformation>();
  }
  auto r = ask(TypeCheck{}, fixture("TypeError.hs"));
  ASSERT_TRUE(r);
  auto ds = diagnostics(TypeCheck{}, fixture("TypeError.hs"));
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.source, "typecheck");
}

TEST_F(CompileRules, NeedsCompilationWithoutAGraphOrForBootFilesIsNothing) {
  GHC::test::ScratchDir src;
  GHC::test::writeFile(src / "B.hs-boot", "module B where\n");
  // The first file fails for lack of a graph, the second is a boot file, which has no code to
  // compile.
  for (auto f : {fixture("Dep.hs"), src / "B.hs-boot"}) {
    auto r = ask(NeedsCompilation{}, f);
    // Two layers are checked. The rule must answer, and its answer must be that no kind of code is
    // needed; an empty outer layer would mean that the rule had failed.
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core
