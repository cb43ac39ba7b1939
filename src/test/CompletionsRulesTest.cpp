// The completion data rules inside the build service, over inputs that a
// real session of the installed GHC serves for a scratch module whose text
// the cases change: imports GHC rejects give no value, and a text that does
// not parse keeps the candidates of the last one that did.
#include "CompileTestSupport.hpp"
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Rules.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace Ruvudizaraz::ODU::Core {
namespace {

using Plugin::Completions::Types::CachedCompletions;
using Plugin::Completions::Types::LocalCompletions;
using Plugin::Completions::Types::NonLocalCompletions;
using Shake::IdeResult;
using vesk::graph::Action;

// Serves the parse and the summary from text_, which a test replaces through edit() before asking
// again. Rules may run on the service's threads while the test body runs, so text_ and summaries_
// are guarded by mutex_.
class CompletionRulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = project_.cache / "M.hs";
    file_ = lsp::toNormalizedFilePath(path_.string());
    // Set before the service starts, so a rule that runs early already finds a text.
    setText("module M where\nimport Data.List (sortOn)\nfirst :: Int\nfirst = 1\n");
    vesk::plugin::Recorder<Log> recorder([](const auto&) {});
    Shake::Recorder shake = shakeRecorder(recorder);
    vesk::graph::Rules rules;
    rules += Shake::define<GetParsedModule>(
        shake,
        [this](Action&, const GetParsedModule&,
               const lsp::NormalizedFilePath&) -> IdeResult<ParsedModule> {
          // text() returns a copy, so the lock is not held during the parse.
          return {{}, project_.parsed(path_, text())};
        });
    rules += Shake::define<GetModSummaryWithoutTimestamps>(
        shake,
        [this](Action&, const GetModSummaryWithoutTimestamps&,
               const lsp::NormalizedFilePath&) -> IdeResult<ModSummaryResult> {
          {
            // The inner block must end before text() is called below: text() locks the same mutex,
            // which is not recursive, and would deadlock.
            std::lock_guard lock(mutex_);
            ++summaries_;
          }
          changed_.notify_all();
          return {{}, project_.summary(path_, text())};
        });
    rules += Shake::define<GhcSessionDeps_>(
        shake,
        [this](Action&, const GhcSessionDeps_&,
               const lsp::NormalizedFilePath&) -> IdeResult<std::shared_ptr<const GHC::HscEnvEq>> {
          return {{}, project_.session};
        });
    rules += Plugin::Completions::completionRules(shake);
    // The kick test relies on this action: it asks for no completion key itself, so the kick has
    // to start the work.
    rules += Shake::sessionAction("kick", OfInterest::kick);
    auto ide = Core::test::startServiceIde(rules);
    ASSERT_TRUE(ide) << ide.error().message;
    state_ = std::move(ide).value();
  }
  void TearDown() override {
    if (state_) Service::shutdown(*state_);
  }

  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void setText(std::string t) {
    std::lock_guard lock(mutex_);
    text_ = std::move(t);
  }

  // An empty result can mean that the rule gave no value or that the action failed. The second
  // case is also recorded as a test failure, so tests can read an empty result as "no value".
  template <class K> std::optional<CachedCompletions> ask(const K& k) {
    auto file = file_;
    auto r = Service::runAction<std::optional<CachedCompletions>>(
        "ask", *state_, [k, file](Action& a) { return Shake::use(a, k, file); });
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::nullopt;
  }

  // An edit: every input dirty, a new build session.
  void edit(std::string t) {
    // The order matters: new text, then dirty keys, then restart. A session started earlier could
    // compute from the old text or keep the old results as current.
    setText(std::move(t));
    state_->shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) {
      ks.insert(Types::toKey(GetParsedModule{}, file_));
      ks.insert(Types::toKey(GetModSummaryWithoutTimestamps{}, file_));
    });
    state_->shakeExtras->restartShakeSession(Shake::VFSUnmodified{}, "edit", {});
  }

  static std::vector<std::string> labels(const CachedCompletions& cc) {
    std::vector<std::string> out;
    for (const auto& c : cc.unqualCompls)
      out.push_back(c.label);
    return out;
  }

  Compile::test::Project project_;
  std::filesystem::path path_;
  lsp::NormalizedFilePath file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int summaries_ = 0; // reads of the summary: only the import candidates make them
  std::string text_;
  // Declared last and so destroyed first: the rules it holds use the mutex, text and project above
  // through this.
  std::unique_ptr<Shake::IdeState> state_;
};

TEST_F(CompletionRulesTest, TheKickBuildsImportCandidatesOfFilesOfInterest) {
  {
    std::lock_guard lock(mutex_);
    // Starting the service must not have read a summary yet, otherwise the wait at the end would
    // prove nothing.
    EXPECT_EQ(summaries_, 0);
  }
  ASSERT_TRUE(OfInterest::setFilesOfInterest(*state_, {{file_, OnDisk{}}}));
  state_->shakeExtras->restartShakeSession(Shake::VFSUnmodified{}, "files of interest", {});
  std::unique_lock lock(mutex_);
  // The wait releases the mutex so that the rule can count. The predicate also covers a
  // notification sent before the wait began, and the limit turns a kick that does nothing into a
  // failure instead of a hang.
  EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return summaries_ > 0; }));
}

TEST_F(CompletionRulesTest, ImportsGhcRejectsGiveNoValue) {
  auto good = ask(NonLocalCompletions{});
  ASSERT_TRUE(good);
  // Prelude is listed although the text does not import it, because Haskell imports it implicitly.
  EXPECT_EQ(good->allModNamesAsNS, (std::vector<std::string>{"Prelude", "Data.List"}));
  // GHC treats an unknown name in an import list as an error, but in a hiding list, as in the next
  // edit, only as a warning. The first must therefore give no value, not even the earlier one, and
  // the second must give one.
  edit("module M where\nimport Data.List (nosuch)\nfirst = 1\n");
  EXPECT_FALSE(ask(NonLocalCompletions{}));
  edit("module M where\nimport Data.List hiding (nosuch)\nfirst = 1\n");
  EXPECT_TRUE(ask(NonLocalCompletions{}));
}

TEST_F(CompletionRulesTest, LocalCandidatesOfTheLastCleanParse) {
  auto before = ask(LocalCompletions{});
  ASSERT_TRUE(before);
  EXPECT_EQ(labels(*before), (std::vector<std::string>{"first"}));
  const std::string broken =
      "module M where\nimport Data.List (sortOn)\nfirst :: Int\nfirst = (\nsecond = 2\n";
  // Guards the premise: if this text parsed, the check for old candidates would test something
  // else.
  ASSERT_TRUE(project_.parsed(path_, broken).pm_parsed_source->parseFailed());
  edit(broken);
  auto stale = ask(LocalCompletions{});
  ASSERT_TRUE(stale);
  // "second" stands in the broken text, so its absence shows that the list comes from the earlier
  // parse.
  EXPECT_EQ(labels(*stale), (std::vector<std::string>{"first"}));
  // A clean parse must replace the kept candidates, not add to them: "first" appears once.
  edit("module M where\nfirst = 1\nsecond = 2\n");
  auto after = ask(LocalCompletions{});
  ASSERT_TRUE(after);
  EXPECT_EQ(labels(*after), (std::vector<std::string>{"first", "second"}));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core
