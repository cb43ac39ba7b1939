// The session rules and the known-targets rule inside a real build service,
// with the real session loader over direct cradles and the installed GHC.
// The file rules the session rules read (existence, modification time) and
// the import-side rules GhcSessionDeps reads are small stand-ins here that
// answer from the disk, from a table and from interfaces GHC wrote.
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/KnownFiles.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Session/LoadSession.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/ProcessGhc.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core;
using namespace Ruvudizaraz::ODU::Core::Shake;
namespace Service = Ruvudizaraz::ODU::Core::Service;
namespace fs = std::filesystem;
using vesk::graph::Action;

namespace {

// Owns a temporary directory for one test: fixtures are copied or written into it, and it is
// removed with the object. Pointing the cache variable into it keeps cached session data of one
// test from reaching another.
class Scratch {
public:
  Scratch() {
    // The process id separates test processes and the counter separates the objects within one
    // process.
    static int n = 0;
    dir_ = fs::temp_directory_path() /
           ("tessel-session-rules-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // A process id can be reused, so a directory left by an earlier run is cleared before use.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  ~Scratch() {
    // With an error code the removal reports failure instead of throwing, and an exception leaving
    // a destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Tests work on a copy because some rewrite the cradle files, which must not alter the source
  // tree.
  std::string fixture(const std::string& name) {
    auto to = dir_ / name;
    fs::copy(fs::path(TESSEL_SOURCE_DIR) / "test/data/session" / name, to,
             fs::copy_options::recursive);
    return to.string();
  }
  // For tests that write their own small project instead of copying a fixture.
  fs::path dir() const { return dir_; }

private:
  fs::path dir_;
};

void rewrite(const fs::path& p, const std::string& text) {
  // The temporary stream closes here, before the time is set; a later flush could put the time
  // back to now.
  std::ofstream(p) << text;
  // The time is moved two seconds ahead so that the change shows even when both writes fall within
  // the file system's clock resolution.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
}

using SessionPtr = std::shared_ptr<const GHC::HscEnvEq>;

// What the stand-in import rules answer and what was asked of them: a
// summary per file named after its stem, and the interface GHC wrote for
// it when the test compiled the project.
struct Imports {
  // Guards the members below while rules run on build threads and the test reads or fills them. It
  // is not recursive, so code holding it must not call reads, imports or summary.
  std::mutex mutex;
  std::map<std::string, Import::LocatedImports> table;
  std::map<std::string, std::shared_ptr<const ghc::ModIface>> ifaces;
  std::vector<std::string> ifaceReads; // the files, in order
  ghc::NameCache names;
  // Returns a copy, so the caller can go through it while rules keep adding to the original.
  std::vector<std::string> reads() {
    std::lock_guard l(mutex);
    return ifaceReads;
  }
  // Each importer's imports, located at the files named.
  void imports(const std::string& file, const std::vector<std::string>& located) {
    std::lock_guard l(mutex);
    auto& entry = table[file];
    // Entries are appended, so a second call for the same importer adds to its imports instead of
    // replacing them. Their order matters: the assembled module graph follows it.
    for (const auto& f : located) {
      Import::ArtifactsLocation loc;
      loc.artifactFilePath = Types::toNormalizedFilePathPrime(f);
      entry.emplace_back(GHC::LocatedModuleName{}, loc);
    }
  }
  // Makes a new summary on each call. The module name is the file's stem, so "/x/Top.hs" gives Top
  // in unit main, and the lock also covers interning into the shared name cache.
  std::shared_ptr<const GHC::ModSummary> summary(const std::string& file) {
    std::lock_guard l(mutex);
    auto s = std::make_shared<GHC::ModSummary>();
    s->ms_mod =
        ghc::Module{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{names.intern("main")}, nullptr},
                    ghc::ModuleName{names.intern(fs::path(file).stem().string())}};
    s->ms_location.hsFile = file;
    s->ms_hspp_file = file;
    return s;
  }
};

// Interfaces of the project's modules as GHC writes them, by source file.
void compileInterfaces(Imports& imports, const std::string& root,
                       const std::vector<std::string>& modules) {
  ghc::ProcessSpec spec;
  // GHC checks the modules and writes interfaces but no object code. The interface directory given
  // here is the one the loop below reads from.
  spec.argv = {"ghc",       "--make", "-fno-code", "-fwrite-interface",
               "-i" + root, "-hidir", root + "/hi"};
  for (const auto& m : modules)
    spec.argv.push_back(root + "/" + m + ".hs");
  auto run = ghc::runGhc(spec, {});
  // A fatal assertion leaves only this function, not the test that called it; the compiler's error
  // output is added to the message.
  ASSERT_TRUE(run.succeeded()) << run.process.stderrBytes;
  for (const auto& m : modules) {
    auto r = ghc::readModIface(root + "/hi/" + m + ".hi", imports.names);
    ASSERT_TRUE(r.ok()) << m;
    // The key is spelled just like the path the interface rule looks up, root, slash, module,
    // ".hs"; another spelling would find nothing.
    imports.ifaces[root + "/" + m + ".hs"] =
        std::make_shared<const ghc::ModIface>(std::move(r.value()));
  }
}

// A test calls open once to build the service and then ask to run rules in it. Log entries and
// interface reads gather in the members, where the test checks what the build did besides its
// answers.
class SessionRulesTest : public ::testing::Test {
protected:
  void open(const std::string& root, bool checkProject = false, GhcSessionDepsConfig config = {}) {
    // Log messages can arrive from several threads, hence the lock. Taking the LogShake
    // alternative without a check works because the one sender wired to this recorder, just below,
    // wraps its messages in it.
    vesk::plugin::Recorder<Service::Log> recorder([this](const auto& r) {
      std::lock_guard l(logMutex);
      logs.push_back(std::get<Service::LogShake>(r.payload).log);
    });
    Shake::Recorder shake = vesk::plugin::cmapWithPrio<Shake::Log, Service::Log>(
        [](const Shake::Log& m) { return Service::LogShake{m}; }, recorder);
    // Messages of the session rules are dropped; the tests judge those rules by results and by the
    // service's restarts.
    vesk::plugin::Recorder<Core::Log> rulesRecorder([](const auto&) {});
    vesk::graph::Rules rules = loadGhcSession(rulesRecorder, config);
    rules += knownFilesRule(rulesRecorder);
    rules += define<GetFileExists>(shake,
                                   [](Action&, const GetFileExists&, const NormalizedFilePath& f) {
                                     std::error_code ec;
                                     return IdeResult<bool>{{}, fs::exists(f.path, ec)};
                                   });
    rules += define<GetModificationTime_>(
        shake, [](Action&, const GetModificationTime_&, const NormalizedFilePath& f) {
          std::error_code ec;
          auto t = fs::last_write_time(f.path, ec);
          // A file that is not there gives neither a value nor a diagnostic.
          if (ec) return IdeResult<FileVersion>{};
          // The nanoseconds count from the file clock's own epoch, so they are good for telling
          // two versions apart, not as a calendar time.
          return IdeResult<FileVersion>{
              {},
              FileVersion(ModificationTime{static_cast<std::int64_t>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())
                      .count())})};
        });
    // The rules keep a plain pointer, which stays valid because state is declared after imports
    // and is therefore destroyed first.
    Imports* imp = &imports;
    rules += define<GetLocatedImports>(
        shake, [imp](Action&, const GetLocatedImports&, const NormalizedFilePath& f) {
          std::lock_guard l(imp->mutex);
          // Looking up an unknown file inserts an empty entry, so files a test does not mention
          // have no imports. The lookup may write, which is one more reason for the lock.
          return IdeResult<Import::LocatedImports>{{}, imp->table[f.path]};
        });
    rules += define<ReportImportCycles>(
        shake, [](Action&, const ReportImportCycles&, const NormalizedFilePath&) {
          return IdeResult<std::monostate>{{}, std::monostate{}};
        });
    rules += define<GetModSummaryWithoutTimestamps>(
        shake,
        [imp](Action& a, const GetModSummaryWithoutTimestamps&, const NormalizedFilePath& f) {
          ModSummaryResult r;
          // Asking for the session through the action makes the summary depend on it, so a new
          // session leads to a new summary.
          r.msrHscEnv = use_(a, GhcSession{}, f);
          r.msrModSummary = imp->summary(f.path);
          return IdeResult<ModSummaryResult>{{}, r};
        });
    rules +=
        define<GetModIface>(shake, [imp](Action&, const GetModIface&, const NormalizedFilePath& f) {
          HiFileResult r;
          // summary takes the same mutex, so it has to finish before the lock below is taken; the
          // other way round, the thread would deadlock.
          r.hirModSummary = imp->summary(f.path);
          std::lock_guard l(imp->mutex);
          // The read is noted before the lookup, so a file without a stored interface counts as
          // asked for too.
          imp->ifaceReads.push_back(f.path);
          if (auto it = imp->ifaces.find(f.path); it != imp->ifaces.end())
            r.hirModIface = it->second;
          return IdeResult<HiFileResult>{{}, r};
        });
    // The project-wide graph is empty here, so a module graph with entries in a test must have
    // been assembled from the files' own imports.
    rules += defineNoFile<GetModuleGraph>(shake, [](Action&, const GetModuleGraph&) {
      return std::make_shared<const Import::DependencyInformation>();
    });

    auto loader = Session::loadSessionWithOptions(vesk::plugin::Recorder<Session::Log>(),
                                                  Session::defaultSessionLoadingOptions(), root);
    Types::IdeOptions options = Types::defaultIdeOptions(loader);
    // The option is a function that is called after open has returned, so it holds its own copy of
    // the flag.
    options.optCheckProject = [checkProject] { return checkProject; };
    auto ide = Core::test::openRuleTestIde(rules, std::move(options), nullptr,
                                           std::make_shared<IndexQueue>(), shake);
    ASSERT_TRUE(ide) << ide.error().message;
    state = std::move(ide).value();
    // Starts the first build session, which the tests' questions then run in.
    shakeSessionInit(*state);
  }

  // Runs one rule as an action of its own and waits for the answer. An empty result means the rule
  // had no value, while a failed action is also reported as a test failure. For sessions the value
  // is itself a pointer, so tests check both layers, as in "a1 && *a1".
  template <class K> std::optional<RuleResultT<K>> ask(const K& k, const std::string& file) {
    auto r = Service::runAction<std::optional<RuleResultT<K>>>("ask", *state, [k, file](Action& a) {
      return use(a, k, Types::toNormalizedFilePathPrime(file));
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
    return r.ok() ? r.value() : std::nullopt;
  }

  // Returns copies of the restart entries, so the dirty keys of each can be examined after the
  // lock is released.
  std::vector<LogBuildSessionRestart> restarts(const std::string& reason) {
    std::lock_guard l(logMutex);
    std::vector<LogBuildSessionRestart> out;
    // Restarts asked for together are merged into one, whose reason names
    // each ask ("a; b"): one entry per ask.
    for (const auto& e : logs)
      if (auto* m = std::get_if<LogBuildSessionRestart>(&e))
        for (std::size_t from = 0; from <= m->reason.size();) {
          // Without a further separator find returns its largest value, and the minimum turns that
          // into the end of the text. For "new component; new component" the parts run from 0 to
          // 13 and from 15 to 28; then from becomes 30, which is past 28, and the loop stops.
          std::size_t end = std::min(m->reason.find("; ", from), m->reason.size());
          if (m->reason.substr(from, end - from) == reason) out.push_back(*m);
          from = end + 2;
        }
    return out;
  }

  // Marks the file's modification time dirty and restarts, as a file
  // watcher's event would.
  void touched(const std::string& file) {
    // The key has to be dirty before the restart, since the new session recomputes what is marked
    // by then.
    state->shakeExtras->dirtyKeys.with([&](vesk::graph::KeySet& ks) {
      ks.insert(Types::toKey(GetModificationTime, Types::toNormalizedFilePathPrime(file)));
    });
    state->shakeExtras->restartShakeSession(VFSUnmodified{}, "file changed", {});
  }

  Scratch scratch;
  Imports imports;
  std::mutex logMutex;
  std::vector<Shake::Log> logs;
  // Declared last and so destroyed first: its rules and recorder refer to the imports, the log and
  // the mutex above, and its files lie in the scratch directory.
  std::unique_ptr<IdeState> state;
};

// Compares paths as plain text over the files of each target, so the caller must give the same
// spelling the service stores.
bool knows(const Types::KnownTargets& known, const std::string& file) {
  for (const auto& [t, files] : known)
    for (const auto& f : files)
      if (f.path == file) return true;
  return false;
}

} // namespace

TEST_F(SessionRulesTest, OneComponentOneSessionNewComponentsRestartWithDirtyKeys) {
  std::string root = scratch.fixture("direct");
  // Project checking is on because the end of this test waits for the interface reads it causes.
  open(root, /*checkProject=*/true);
  auto a1 = ask(GhcSession{}, root + "/a/A1.hs");
  ASSERT_TRUE(a1 && *a1);
  auto a2 = ask(GhcSession{}, root + "/a/A2.hs");
  ASSERT_TRUE(a2 && *a2);
  // These are shared pointers, so equality means one and the same session object, not two with
  // equal contents.
  EXPECT_EQ(*a1, *a2) << "two files of one component share its session";
  auto b1 = ask(GhcSession{}, root + "/b/B1.hs");
  ASSERT_TRUE(b1 && *b1);
  EXPECT_NE((*b1)->envUnique(), (*a1)->envUnique());

  // Each new component restarted the build with the session and the
  // known-targets keys dirty. A restart is asked for and runs after: the
  // second may still be on its way.
  auto news = restarts("new component");
  // Polls every 20 milliseconds for at most ten seconds and ends early once both restarts are
  // logged.
  for (int waited = 0; news.size() < 2 && waited < 10000; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    news = restarts("new component");
  }
  // Three files were asked for but there are two components, so A2 must not have added a restart.
  ASSERT_EQ(news.size(), 2u);
  for (const auto& r : news) {
    EXPECT_TRUE(r.keys.contains(Types::toKey(GhcSessionIO{}, Types::emptyFilePath())));
    EXPECT_TRUE(r.keys.contains(Types::toKey(GetKnownTargets{}, Types::emptyFilePath())));
  }
  auto io = ask(GhcSessionIO{}, "");
  ASSERT_TRUE(io);
  // The version went up once for each of the two new components.
  EXPECT_EQ(io->sessionVersion, 2);

  // The known targets, through their rule: both components' modules.
  auto known = ask(GetKnownTargets{}, "");
  ASSERT_TRUE(known);
  EXPECT_TRUE(knows(*known, root + "/a/A2.hs"));
  EXPECT_TRUE(knows(*known, root + "/b/B1.hs"));
  // The hash stored beside the known targets must match one computed anew from the rule's answer,
  // as the hash stands for the content when changes are looked for.
  EXPECT_EQ(state->shakeExtras->knownTargetsVar.read().hash, Types::hashKnownTargets(*known));

  // Nothing changed: the same session again, no further restart.
  auto a1Again = ask(GhcSession{}, root + "/a/A1.hs");
  ASSERT_TRUE(a1Again && *a1Again);
  EXPECT_EQ(*a1Again, *a1);
  EXPECT_EQ(restarts("new component").size(), 2u);

  // Checking the project, each new component's files had their interfaces
  // asked for by "InitialLoad".
  auto sawAll = [&] {
    // Takes one snapshot per attempt, so the three files are looked up in the same list.
    auto r = imports.reads();
    for (const auto* f : {"/a/A1.hs", "/a/A2.hs", "/b/B1.hs"})
      if (std::find(r.begin(), r.end(), root + f) == r.end()) return false;
    return true;
  };
  // The checking runs in the background, so the test allows it up to 500 waits of ten
  // milliseconds, five seconds in all.
  for (int i = 0; i < 500 && !sawAll(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(sawAll());
}

// A file joining a component (a direct cradle listing no modules) does not
// cancel the build in progress: its target reaches the known-targets rule
// through one restart once the queued work is done.
TEST_F(SessionRulesTest, AJoiningFilesTargetRestartsTheBuildOnceIdle) {
  const fs::path root = scratch.dir() / "flat";
  fs::create_directories(root);
  // The arguments name no modules, so A and B become targets when they are asked for, not when the
  // cradle is loaded.
  std::ofstream(root / "hie.yaml") << "cradle:\n  direct:\n    arguments: [\"-i.\"]\n";
  for (std::string m : {"A", "B"})
    std::ofstream(root / (m + ".hs")) << "module " << m << " where\n";
  open(root.string());
  auto a = ask(GhcSession{}, (root / "A.hs").string());
  // By now the component exists through A.hs, so B.hs joins it; asking for B first would swap
  // their roles.
  auto b = ask(GhcSession{}, (root / "B.hs").string());
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(*a, *b);
  // The restart comes some time after the answers, so wait up to five seconds for it before
  // counting.
  for (int i = 0; i < 500 && restarts("new known targets").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(restarts("new component").size(), 1u) << "only the component's first file";
  ASSERT_EQ(restarts("new known targets").size(), 1u);
  // The restart must carry this key, or the rule would go on answering from before B.hs joined.
  EXPECT_TRUE(restarts("new known targets")[0].keys.contains(
      Types::toKey(GetKnownTargets{}, Types::emptyFilePath())));
  auto known = ask(GetKnownTargets{}, "");
  ASSERT_TRUE(known);
  EXPECT_TRUE(knows(*known, (root / "B.hs").string()));
}

TEST_F(SessionRulesTest, EditingTheCradleFileGivesANewSessionThroughTheRule) {
  std::string root = scratch.fixture("direct");
  open(root);
  auto before = ask(GhcSession{}, root + "/a/A1.hs");
  ASSERT_TRUE(before && *before);
  // The module list stays as it was and the new option is the difference, so the extension checked
  // at the end can come only from the edited file.
  rewrite(root + "/a/hie.yaml",
          "cradle:\n  direct:\n    arguments: [\"-i.\", \"-XStrict\", \"A1\", \"A2\"]\n");
  // No file watcher runs in the test, so the change has to be announced by hand.
  touched(root + "/a/hie.yaml");
  auto after = ask(GhcSession{}, root + "/a/A1.hs");
  ASSERT_TRUE(after && *after);
  EXPECT_NE((*after)->envUnique(), (*before)->envUnique());
  EXPECT_TRUE((*after)->hscEnv().hsc_dflags.extensionOn("Strict"));
}

// A file a component listed keeps that component's cradle file even where
// a nearer one lies beside it.
TEST_F(SessionRulesTest, ARecordedCradleFileWinsOverANearerOne) {
  const fs::path root = scratch.dir() / "nested";
  fs::create_directories(root / "sub");
  // The outer cradle lists sub/B.hs and turns on Strict, while the inner one does not. The
  // extension therefore shows which of the two was used for B.
  std::ofstream(root / "hie.yaml")
      << "cradle:\n  direct:\n    arguments: [\"-i.\", \"-XStrict\", \"A\", \"sub/B.hs\"]\n";
  std::ofstream(root / "sub" / "hie.yaml") << "cradle:\n  direct:\n    arguments: [\"-i.\"]\n";
  std::ofstream(root / "A.hs") << "module A where\n";
  std::ofstream(root / "sub" / "B.hs") << "module B where\n";
  open(root.string());
  // A.hs has to be asked for first: loading its component is what records the outer cradle for
  // B.hs.
  auto a = ask(GhcSession{}, (root / "A.hs").string());
  ASSERT_TRUE(a && *a);
  auto b = ask(GhcSession{}, (root / "sub" / "B.hs").string());
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(*b, *a);
  EXPECT_TRUE((*b)->hscEnv().hsc_dflags.extensionOn("Strict"));
}

TEST_F(SessionRulesTest, FailingCradleGivesDiagnosticsAndNoSessions) {
  std::string root = scratch.fixture("bios-fail");
  open(root);
  // ask accepts an empty answer as long as the action itself succeeds, so a failing cradle must
  // end in a missing value and not in an exception.
  EXPECT_FALSE(ask(GhcSession{}, root + "/F.hs"));
  EXPECT_FALSE(ask(GhcSessionDeps, root + "/F.hs"));
  // Diagnostics are not part of what ask returns, so they are read from the stored result, whose
  // second member holds them.
  auto stored = readValue(*state->shakeExtras, GhcSession{},
                          Types::toNormalizedFilePathPrime(root + "/F.hs"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->second.size(), 1u);
  EXPECT_EQ(stored->second[0].diagnostic.source, "cradle");
  // A missing session still has a cutoff value, of the same eight-byte width as an encoded number.
  EXPECT_EQ(sessionCutoffBytes(nullptr), std::string(8, '\0'));
}

TEST_F(SessionRulesTest, DependencySessionsReadTheImportsFirst) {
  std::string root = scratch.fixture("direct");
  std::string a1 = root + "/a/A1.hs", a2 = root + "/a/A2.hs";
  Import::LocatedImports toA2;
  Import::ArtifactsLocation loc;
  loc.artifactFilePath = Types::toNormalizedFilePathPrime(a2);
  toA2.emplace_back(GHC::LocatedModuleName{}, loc);
  Import::LocatedImports unlocated;
  // An import without a location stands for a module that was not found.
  unlocated.emplace_back(GHC::LocatedModuleName{}, std::nullopt);
  {
    // The table is filled before the service opens, so the first run of the import rule already
    // sees these entries.
    std::lock_guard l(imports.mutex);
    imports.table[a1] = toA2;
    imports.table[root + "/b/B1.hs"] = unlocated;
  }
  open(root);
  auto own = ask(GhcSession{}, a1);
  auto deps = ask(GhcSessionDeps, a1);
  ASSERT_TRUE(own && *own && deps && *deps);
  // A new identity over the component's session, sharing its facts.
  EXPECT_NE((*deps)->envUnique(), (*own)->envUnique());
  EXPECT_EQ((*deps)->envImportPaths(), (*own)->envImportPaths());
  EXPECT_EQ((*deps)->deps().size(), (*own)->deps().size());
  // The list holds A2 alone: the file's own interface is not read for its own dependency session.
  EXPECT_EQ(imports.reads(), std::vector<std::string>{a2}) << "the import's interface, once";

  // An import nobody can find: no session, and no interface read for it.
  EXPECT_FALSE(ask(GhcSessionDeps, root + "/b/B1.hs"));
  // The list is unchanged from before, so the rule gave up before it asked for an interface.
  EXPECT_EQ(imports.reads(), std::vector<std::string>{a2});
}

TEST_F(SessionRulesTest, DependencySessionsHoldEveryHomeModuleBelowThemOnce) {
  std::string root = scratch.fixture("diamond");
  auto file = [&](const std::string& m) { return root + "/" + m + ".hs"; };
  // Top is compiled as well, but its interface must not turn up in its own session below.
  compileInterfaces(imports, root, {"Bottom", "ViaOne", "ViaTwo", "Top"});
  imports.imports(file("ViaOne"), {file("Bottom")});
  imports.imports(file("ViaTwo"), {file("Bottom")});
  imports.imports(file("Top"), {file("ViaOne"), file("ViaTwo")});
  // Turning fullModuleGraph off makes the rule assemble the graph from the imports' sessions
  // instead of asking for the project-wide one.
  open(root, false, GhcSessionDepsConfig{false});

  // Writes each entry as unit and name, such as "main:Bottom", in the order the tables give them;
  // the expected lists are in alphabetical order.
  auto homeModules = [](const SessionPtr& s) {
    std::vector<std::string> out;
    for (const auto& [unit, hpt] : s->hscEnv().hsc_HUG)
      for (const auto& [name, info] : hpt)
        out.push_back(unit + ":" + name);
    return out;
  };
  auto top = ask(GhcSessionDeps, file("Top"));
  // Top's session already needed this one, so asking again must not read Bottom's interface a
  // second time; the count of reads further down would show it.
  auto viaOne = ask(GhcSessionDeps, file("ViaOne"));
  auto own = ask(GhcSession{}, file("Top"));
  ASSERT_TRUE(top && *top && viaOne && *viaOne && own && *own);
  // The imports and what lies below them, never the module itself; the
  // file's own session is left as it was.
  EXPECT_EQ(homeModules(*top),
            (std::vector<std::string>{"main:Bottom", "main:ViaOne", "main:ViaTwo"}));
  EXPECT_EQ(homeModules(*viaOne), std::vector<std::string>{"main:Bottom"});
  EXPECT_TRUE(homeModules(*own).empty());
  for (const auto& [name, info] : (*top)->hscEnv().hsc_HUG.at("main")) {
    // Compares pointers: the session must hold the very interface the rule returned, not a copy of
    // it.
    EXPECT_EQ(info->hm_iface, imports.ifaces.at(file(name))) << name;
    ASSERT_TRUE(info->hm_iface);
    EXPECT_EQ(info->hm_iface->mi_module.moduleName.moduleNameFS.str(), name);
    EXPECT_EQ(info->hm_source_file, file(name));
    // The interfaces came without compiled code, and the entry has to say so.
    EXPECT_FALSE(info->hm_linkable) << name;
  }
  // The compile step still reads the interface directory of the session.
  EXPECT_EQ((*top)->hscEnv().hsc_dflags.hiDir, (*own)->hscEnv().hsc_dflags.hiDir);
  // Three modules lie below Top, and Bottom counts once although two imports lead to it.
  EXPECT_EQ(imports.reads().size(), 3u) << "each interface once";

  // The assembled graph: the file first, then its imports' graphs in import
  // order, Bottom once (from the first import).
  const auto& graph = (*top)->hscEnv().hsc_mod_graph;
  ASSERT_TRUE(graph);
  std::vector<std::string> order;
  for (const auto& n : graph->mg_mss)
    order.push_back(n->summary->ms_mod.moduleName.moduleNameFS.str());
  // ViaOne brings ViaOne and Bottom, then ViaTwo brings ViaTwo and Bottom again. The second Bottom
  // is dropped, which leaves four entries.
  EXPECT_EQ(order, (std::vector<std::string>{"Top", "ViaOne", "Bottom", "ViaTwo"}));
  std::vector<std::string> topDeps;
  // The entry at index 0 is Top, and its dependencies are the direct imports, so Bottom is not
  // among them.
  for (const auto& k : graph->mg_mss.at(0)->dependencies)
    topDeps.push_back(k.moduleName.moduleNameFS.str());
  EXPECT_EQ(topDeps, (std::vector<std::string>{"ViaOne", "ViaTwo"}));
}

TEST_F(SessionRulesTest, NewSessionsFillTheExportsMapFromTheirPackages) {
  std::string root = scratch.fixture("packages");
  open(root);
  auto p = ask(GhcSession{}, root + "/P.hs");
  ASSERT_TRUE(p && *p);
  // The named package's modules, read from its interface files.
  auto modules = [](const Types::ExportsMap& m) {
    std::set<std::string> out;
    for (const auto& [mod, _] : m.getModuleExportsMap)
      out.insert(std::string(mod.moduleNameFS.view()));
    return out;
  };
  ghc::NameCache names;
  // Loading the exports directly gives a reference result, with which the map filled in the
  // background is compared at the end.
  auto direct = Session::loadPackageExports(**p, names);
  EXPECT_TRUE(modules(direct).count("Data.Map.Strict"));
  EXPECT_FALSE(modules(direct).count("Data.Map.Internal")) << "internal modules are not offered";
  EXPECT_FALSE(modules(direct).count("Prelude")) << "base is not named on the command line";

  // The IDE's map gets the same in the background.
  bool filled = false;
  for (int i = 0; i < 1000 && !filled; ++i) {
    // The map is examined inside with, but the wait lies outside it, so the background work can
    // get at the map between two looks.
    filled = state->shakeExtras->exportsMap.with(
        [&](const Types::ExportsMap& m) { return modules(m).count("Data.Map.Strict") > 0; });
    if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(filled);
  // Equal sizes show that the background fill brought in neither more nor fewer exports than the
  // direct load.
  EXPECT_EQ(state->shakeExtras->exportsMap.with(
                [](const Types::ExportsMap& m) { return Types::size(m); }),
            Types::size(direct));
}

TEST(SessionRulesBytes, BigEndianAndIdentityOnly) {
  // The length is given because the text begins with zero bytes; the 1 comes last, as the highest
  // byte is written first.
  EXPECT_EQ(encodeInt64(1), std::string("\0\0\0\0\0\0\0\1", 8));
  // In two's complement -1 has its bits all set, so a negative number also fills the full eight
  // bytes.
  EXPECT_EQ(encodeInt64(-1), std::string(8, '\xff'));
  // Eight different bytes reveal any swapped pair, which 1 and -1 could not do on their own.
  EXPECT_EQ(encodeInt64(0x0102030405060708LL), "\x01\x02\x03\x04\x05\x06\x07\x08");
}
