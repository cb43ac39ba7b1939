// The index database run and the session loader against real SQLite files,
// real cradles (direct and bios programs) and the installed GHC.
#include "Ruvudizaraz/ODU/GHC/Compat.hpp"
#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "Ruvudizaraz/ODU/Session/Components.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"
#include "Ruvudizaraz/ODU/Session/Loader.hpp"
#include "Ruvudizaraz/ODU/Session/Options.hpp"
#include "Ruvudizaraz/ODU/Session/PackageSetup.hpp"
#include "ghc/Compilers.hpp"
#include "ghc/KnownKey.hpp"
#include "ghc/Name.hpp"
#include "ghc/Probe.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/test/DamagedIndex.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Session;
namespace fs = std::filesystem;

namespace {

// A scratch directory named after the process, with its own XDG cache.
class Scratch {
public:
  Scratch() {
    static int n = 0;
    dir_ = fs::temp_directory_path() /
           ("tessel-session-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy of test/data/session/<name>.
  std::string fixture(const std::string& name) {
    auto to = dir_ / name;
    fs::copy(fs::path(TESSEL_SOURCE_DIR) / "test/data/session" / name, to,
             fs::copy_options::recursive);
    return to.string();
  }
  fs::path dir() const { return dir_; }

private:
  fs::path dir_;
};

struct Logged {
  std::mutex mutex;
  std::vector<vesk::plugin::WithPriority<Log>> records;
  vesk::plugin::Recorder<Log> recorder() {
    return vesk::plugin::Recorder<Log>([this](const vesk::plugin::WithPriority<Log>& r) {
      std::lock_guard lock(mutex);
      records.push_back(r);
    });
  }
  template <class T> int count() {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& r : records)
      n += std::holds_alternative<T>(r.payload);
    return n;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rewrites a file so that its modification time moves on.
void rewrite(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  auto t = fs::last_write_time(p);
  fs::last_write_time(p, t + std::chrono::seconds(2));
}

const ghc::DynFlags& flagsOf(const Types::LoadSessionResult& r) {
  return r.session->hscEnv().hsc_dflags;
}

// A direct cradle that lists no modules, over modules A, B and C.
fs::path flatProject(const fs::path& dir) {
  const fs::path root = dir / "flat";
  fs::create_directories(root);
  std::ofstream(root / "hie.yaml") << "cradle:\n  direct:\n    arguments: [\"-i.\"]\n";
  for (std::string m : {"A", "B", "C"})
    std::ofstream(root / (m + ".hs")) << "module " << m << " where\n";
  return root;
}

} // namespace

// A damaged index of ours (overwritten with text, or a real index cut short)
// is kept under a new name and a fresh one is started; nothing else in the
// directory is touched.
TEST(SessionDatabase, DamagedFileAtOurLocationIsMovedAsideNothingElseTouched) {
  Scratch s;
  std::string loc = getHieDbLoc((s.dir() / "proj").string(), "9.0.2");
  fs::path own = fs::path(loc).parent_path();
  std::ofstream(own / "other.hiedb") << "someone else's";
  std::ofstream(own / "notes.txt") << "keep me";
  auto overwritten = [&] {
    std::ofstream(loc) << "this is not a database, just text long enough to be read as a header...";
  };
  auto truncated = [&] { hiedb::test::writeTruncatedIndex(loc); };
  for (const auto& [name, damage] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"overwritten", overwritten}, {"truncated", truncated}}) {
    SCOPED_TRACE(name);
    Logged log;
    for (const auto& e : fs::directory_iterator(own))
      if (e.path().string().find(".damaged-") != std::string::npos) fs::remove(e.path());
    damage();
    const std::string before = slurp(loc);
    bool ran = false;
    auto st = runWithDb(log.recorder(), loc, [&](HieDbRun& run) {
      ran = true;
      auto v = run.withHieDb(
          [](hiedb::HieDb& db) { return db.conn().scalar("SELECT count(*) FROM mods", {}); });
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(v.value(), 0);
    });
    EXPECT_TRUE(st.ok()) << st.error().text();
    EXPECT_TRUE(ran);
    EXPECT_EQ(slurp(loc + ".damaged-1"), before);
    EXPECT_EQ(log.count<LogHieDbMovedAside>(), 1);
    EXPECT_EQ(slurp(own / "other.hiedb"), "someone else's");
    EXPECT_EQ(slurp(own / "notes.txt"), "keep me");
  }

  // Another schema version is no damage: it is replaced, not kept.
  fs::remove(loc + ".damaged-1");
  {
    auto conn = hiedb::sql::Connection::open(loc, false);
    ASSERT_TRUE(conn.ok() && conn.value().exec("PRAGMA user_version = 99").ok());
  }
  Logged replaced;
  EXPECT_TRUE(runWithDb(replaced.recorder(), loc, [](HieDbRun&) {}).ok());
  EXPECT_FALSE(fs::exists(loc + ".damaged-1"));
  EXPECT_EQ(replaced.count<LogHieDbMovedAside>(), 0);

  // The same garbage at a place the host chose is reported, not touched.
  Logged log;
  fs::create_directories(s.dir() / "elsewhere");
  fs::path hostLoc = s.dir() / "elsewhere" / "index.hiedb";
  std::ofstream(hostLoc) << "the host's own file, which is no database at all, honestly.....";
  bool ranThere = false;
  auto there = runWithDb(log.recorder(), hostLoc.string(), [&](HieDbRun&) { ranThere = true; });
  EXPECT_FALSE(there.ok());
  EXPECT_FALSE(ranThere);
  EXPECT_EQ(slurp(hostLoc), "the host's own file, which is no database at all, honestly.....");
}

TEST(SessionDatabase, WriterRunsJobsInOrderAndLogsEachFailure) {
  Scratch s;
  Logged log;
  std::string loc = getHieDbLoc((s.dir() / "proj").string(), "9.0.2");
  std::mutex m;
  std::vector<int> done;
  auto st = runWithDb(log.recorder(), loc, [&](HieDbRun& run) {
    run.indexQueue->push([&](HieDbAccess& w) {
      return w([&](hiedb::HieDb& db) {
        auto r = db.conn().exec("CREATE TABLE t(x INTEGER)");
        std::lock_guard l(m);
        done.push_back(1);
        return r;
      });
    });
    run.indexQueue->push(
        [](HieDbAccess& w) { return w([](hiedb::HieDb& db) { return db.conn().exec("BOGUS"); }); });
    run.indexQueue->push([](HieDbAccess&) -> hiedb::Status { throw std::runtime_error("boom"); });
    run.indexQueue->push([&](HieDbAccess& w) {
      return w([&](hiedb::HieDb& db) {
        auto r = db.conn().run("INSERT INTO t VALUES (?)", {4});
        std::lock_guard l(m);
        done.push_back(4);
        return r;
      });
    });
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard l(m);
        if (done.size() == 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The read connection sees what the writer committed.
    auto n =
        run.withHieDb([](hiedb::HieDb& db) { return db.conn().scalar("SELECT x FROM t", {}); });
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value(), 4);
  });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(done, (std::vector<int>{1, 4}));
  EXPECT_EQ(log.count<LogHieDbWriterThreadSQLiteError>(), 1);
  EXPECT_EQ(log.count<LogHieDbWriterThreadException>(), 1);
}

TEST(SessionDatabase, HandlesOutliveTheRunAndQueueMayComeFirst) {
  Scratch s;
  Logged log;
  std::string loc = getHieDbLoc((s.dir() / "proj").string(), "9.0.2");
  // Jobs queued before the database opens run once the writer starts.
  auto queue = std::make_shared<IndexQueue>();
  std::atomic<bool> ran{false};
  queue->push([&](HieDbAccess& w) {
    return w([&](hiedb::HieDb& db) {
      auto r = db.conn().exec("CREATE TABLE early(x INTEGER)");
      ran = true; // after the commit, which the reader waits for
      return r;
    });
  });
  WithHieDb kept;
  auto st = runWithDb(
      log.recorder(), loc,
      [&](HieDbRun& run) {
        EXPECT_EQ(run.indexQueue, queue);
        kept = run.withHieDb;
        for (int i = 0; i < 500 && !ran; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto n = kept(
            [](hiedb::HieDb& db) { return db.conn().scalar("SELECT count(*) FROM early", {}); });
        ASSERT_TRUE(n.ok()) << n.error().text();
      },
      std::nullopt, queue);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(ran);
  // After the run the copy answers an error instead of touching a closed
  // connection; so does an empty handle.
  auto late = kept([](hiedb::HieDb& db) { return db.conn().scalar("SELECT 1", {}); });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, HieDbAccess::closedError().message);
  EXPECT_FALSE(WithHieDb()([](hiedb::HieDb& db) { return db.conn().scalar("SELECT 1", {}); }).ok());
}

TEST(SessionDatabase, AHandleOverACellWaitsForTheDatabase) {
  Scratch s;
  Logged log;
  std::string loc = getHieDbLoc((s.dir() / "proj").string(), "9.0.2");
  auto query = [](hiedb::HieDb& db) { return db.conn().scalar("PRAGMA user_version", {}); };
  // Filled by a run: the waiting reader gets its answer.
  std::promise<std::shared_ptr<HieDbAccess>> cell;
  WithHieDb lazy(cell.get_future().share());
  auto reader = std::async(std::launch::async, [&] { return lazy(query); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto st = runWithDb(log.recorder(), loc, [&](HieDbRun& run) {
    cell.set_value(run.withHieDb.access());
    auto v = reader.get();
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v.value(), hiedb::kSchemaVersion);
  });
  ASSERT_TRUE(st.ok());
  // Filled with nothing (the database never opened): an error, no wait.
  std::promise<std::shared_ptr<HieDbAccess>> none;
  none.set_value(nullptr);
  EXPECT_FALSE(WithHieDb(none.get_future().share())(query).ok());
}

TEST(SessionComponents, UnitIdsAndModuleCandidates) {
  ghc::DynFlags main;
  auto a = componentFlags({"-a", "-b"}, main);
  auto b = componentFlags({"-ab"}, main);
  ASSERT_TRUE(a.thisUnitId && b.thisUnitId);
  EXPECT_EQ(a.thisUnitId->size(), 5u + 40u);
  EXPECT_EQ(a.thisUnitId->rfind("main-", 0), 0u);
  EXPECT_NE(*a.thisUnitId, *b.thisUnitId);
  EXPECT_EQ(*componentFlags({"-a", "-b"}, main).thisUnitId, *a.thisUnitId);
  ghc::DynFlags named;
  named.thisUnitId = "pkg-0.1-inplace";
  EXPECT_EQ(*componentFlags({"-a"}, named).thisUnitId, "pkg-0.1-inplace");

  auto c = moduleCandidates("A.B", {"/p", "/p/src"}, {"hs", ".lhs"});
  std::vector<std::string> want{"/p/A/B.hs",          "/p/A/B.hs-boot",     "/p/src/A/B.hs",
                                "/p/src/A/B.hs-boot", "/p/A/B.lhs",         "/p/A/B.lhs-boot",
                                "/p/src/A/B.lhs",     "/p/src/A/B.lhs-boot"};
  EXPECT_EQ(c, want);
}

TEST(SessionLoader, DirectCradlesOneSessionPerComponent) {
  Scratch s;
  std::string root = s.fixture("direct");
  Logged log;
  int restarts = 0;
  LoaderEnvironment env;
  env.restartShakeSession = [&](const std::string& reason) {
    EXPECT_EQ(reason, "new component");
    ++restarts;
  };
  env.ideNc = std::make_shared<ghc::NameCache>();
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, env);
  auto a1 = loader.sessionForFile(root + "/a/A1.hs");
  ASSERT_TRUE(a1.session) << (a1.diagnostics.empty() ? "" : a1.diagnostics[0].diagnostic.message);
  // The names of the files read from now on are the session's compiler's.
  ASSERT_TRUE(env.ideNc->knownKeys());
  EXPECT_EQ(ghc::knownKeyCompiler(*env.ideNc->knownKeys()), flagsOf(a1).compilerVersion);
  auto a2 = loader.sessionForFile(root + "/a/A2.hs");
  auto b1 = loader.sessionForFile(root + "/b/B1.hs");
  ASSERT_TRUE(a2.session && b1.session);
  EXPECT_EQ(a1.session, a2.session);
  EXPECT_NE(a1.session, b1.session);
  EXPECT_EQ(loader.cradleRuns(), 2);
  EXPECT_EQ(loader.sessionVersion(), 2);
  EXPECT_EQ(restarts, 2);
  EXPECT_NE(std::find(a1.dependencies.begin(), a1.dependencies.end(), root + "/a/hie.yaml"),
            a1.dependencies.end());

  // The flags are the IDE's: no fatal warnings, no optimisation, and our
  // compile step's interface and .hie output kept.
  const auto& fb = flagsOf(b1);
  EXPECT_FALSE(fb.warningsAreErrors());
  EXPECT_TRUE(fb.generalFlagOn("write-interface"));
  EXPECT_TRUE(fb.generalFlagOn("write-ide-info"));
  EXPECT_EQ(std::count(fb.generalFlags.begin(), fb.generalFlags.end(), "-O2"), 0);
  EXPECT_EQ(fb.render(), GHC::setUpTypedHoles(fb).render()) << "typed holes are set up";
  EXPECT_NE(
      std::count(fb.generalFlags.begin(), fb.generalFlags.end(), "-frefinement-level-hole-fits=1"),
      0);
  EXPECT_EQ(a1.session->envImportPaths(), (std::set<std::string>{root + "/a"}));
  EXPECT_TRUE(flagsOf(a1).importPaths.empty());

  // Cache directories: under <cache>/tessel, one per component.
  const auto& fa = flagsOf(a1);
  ASSERT_TRUE(fa.hiDir && fb.hiDir);
  EXPECT_EQ(fs::path(*fa.hiDir).parent_path(), s.dir() / "cache" / "tessel");
  EXPECT_NE(*fa.hiDir, *fb.hiDir);
  EXPECT_EQ(fa.hiDir, fa.hieDir);
  EXPECT_EQ(fs::path(*fa.hiDir).filename().string().rfind(*fa.thisUnitId + "-", 0), 0u);
  // Known targets: every listed module that exists.
  auto known = loader.knownTargets();
  bool sawA2 = false;
  for (const auto& [t, files] : known)
    for (const auto& f : files)
      sawA2 |= f.path == root + "/a/A2.hs";
  EXPECT_TRUE(sawA2);

  // Another run of the loader puts the same component in the same place.
  SessionLoader again(log.recorder(), defaultSessionLoadingOptions(), root, {});
  auto a1Again = again.sessionForFile(root + "/a/A1.hs");
  ASSERT_TRUE(a1Again.session);
  EXPECT_EQ(flagsOf(a1Again).hiDir, fa.hiDir);

  // Editing hie.yaml reloads the component with its new flags.
  rewrite(root + "/a/hie.yaml",
          "cradle:\n  direct:\n    arguments: [\"-i.\", \"-XStrict\", \"A1\", \"A2\"]\n");
  auto a1New = loader.sessionForFile(root + "/a/A1.hs");
  ASSERT_TRUE(a1New.session);
  EXPECT_NE(a1New.session, a1.session);
  EXPECT_EQ(loader.cradleRuns(), 3);
  EXPECT_TRUE(flagsOf(a1New).extensionOn("Strict"));
  EXPECT_NE(flagsOf(a1New).hiDir, fa.hiDir);
}

// A cradle whose options are the same for every file (a direct cradle that
// lists no modules) is consulted once: its other files join that component
// and its session, until its hie.yaml changes.
TEST(SessionLoader, FilesOfAFileIndependentCradleShareOneLoad) {
  Scratch s;
  const fs::path root = flatProject(s.dir());
  auto file = [&](const char* m) { return (root / (std::string(m) + ".hs")).string(); };
  Logged log;
  int restarts = 0;
  LoaderEnvironment env;
  env.restartShakeSession = [&](const std::string&) { ++restarts; };
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root.string(), env);
  auto a = loader.sessionForFile(file("A"));
  auto b = loader.sessionForFile(file("B"));
  ASSERT_TRUE(a.session && b.session);
  EXPECT_EQ(a.session, b.session);
  EXPECT_EQ(loader.cradleRuns(), 1);
  EXPECT_EQ(loader.sessionVersion(), 1);
  EXPECT_EQ(restarts, 2) << "each load's new known target still restarts the build";
  EXPECT_NE(std::find(b.dependencies.begin(), b.dependencies.end(), (root / "hie.yaml").string()),
            b.dependencies.end());
  bool sawB = false;
  for (const auto& [t, files] : loader.knownTargets())
    for (const auto& f : files)
      sawB |= f.path == file("B");
  EXPECT_TRUE(sawB);

  rewrite(root / "hie.yaml", "cradle:\n  direct:\n    arguments: [\"-i.\", \"-XStrict\"]\n");
  auto c = loader.sessionForFile(file("C"));
  ASSERT_TRUE(c.session);
  EXPECT_EQ(loader.cradleRuns(), 2);
  EXPECT_TRUE(flagsOf(c).extensionOn("Strict"));
  EXPECT_NE(c.session, a.session);
  // A file loaded before the edit joins the new component.
  auto a2 = loader.sessionForFile(file("A"));
  EXPECT_EQ(a2.session, c.session);
  EXPECT_EQ(loader.cradleRuns(), 2);
}

TEST(SessionLoader, FailingCradleIsACradleDiagnosticUntilFixed) {
  Scratch s;
  std::string root = s.fixture("bios-fail");
  Logged log;
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
  auto r = loader.sessionForFile(root + "/F.hs");
  EXPECT_FALSE(r.session);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].diagnostic.source, "cradle");
  EXPECT_NE(r.diagnostics[0].diagnostic.message.find("the frobnicator is missing"),
            std::string::npos);
  ASSERT_FALSE(r.dependencies.empty());
  EXPECT_EQ(r.dependencies[0], root + "/hie.yaml");
  // Answered from the cache while nothing changed.
  auto again = loader.sessionForFile(root + "/F.hs");
  EXPECT_EQ(loader.cradleRuns(), 1);
  EXPECT_EQ(again.diagnostics.size(), 1u);

  rewrite(root + "/hie.yaml", "cradle:\n  direct:\n    arguments: [\"-i.\", \"F\"]\n");
  auto fixed = loader.sessionForFile(root + "/F.hs");
  EXPECT_TRUE(fixed.session);
  EXPECT_TRUE(fixed.diagnostics.empty());
}

namespace {

// A `ghc` first on PATH that answers some queries itself (`answers`: sh
// statements over "$1") and runs the real one for the rest; PATH is
// restored when it goes.
class GhcOnPath {
public:
  GhcOnPath(const fs::path& dir, const std::string& answers) : oldPath_(::getenv("PATH")) {
    std::string realGhc;
    std::stringstream ss(oldPath_);
    for (std::string d; std::getline(ss, d, ':');)
      if (fs::exists(fs::path(d) / "ghc")) {
        realGhc = (fs::path(d) / "ghc").string();
        break;
      }
    fs::create_directories(dir);
    std::ofstream(dir / "ghc") << "#!/bin/sh\n" << answers << "\nexec " << realGhc << " \"$@\"\n";
    fs::permissions(dir / "ghc", fs::perms::owner_all);
    found_ = !realGhc.empty();
    ::setenv("PATH", (dir.string() + ":" + oldPath_).c_str(), 1);
  }
  ~GhcOnPath() { ::setenv("PATH", oldPath_.c_str(), 1); }
  GhcOnPath(const GhcOnPath&) = delete;
  GhcOnPath& operator=(const GhcOnPath&) = delete;
  bool found() const { return found_; }

private:
  std::string oldPath_;
  bool found_ = false;
};

} // namespace

TEST(SessionLoader, AnotherGhcVersionOnPathIsReported) {
  Scratch s;
  std::string root = s.fixture("direct");
  Logged log;
  Types::LoadSessionResult r;
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
  {
    GhcOnPath ghc(s.dir() / "bin",
                  "if [ \"$1\" = --numeric-version ]; then echo 9.4.7; exit 0; fi");
    ASSERT_TRUE(ghc.found());
    r = loader.sessionForFile(root + "/a/A1.hs");
    // The mismatch is cached under its stamps: no second cradle run.
    loader.sessionForFile(root + "/a/A1.hs");
    EXPECT_EQ(loader.cradleRuns(), 1);
  }
  // With the ghc on PATH mended, the next request loads the file.
  auto mended = loader.sessionForFile(root + "/a/A1.hs");
  EXPECT_TRUE(mended.session);
  EXPECT_TRUE(mended.diagnostics.empty());
  EXPECT_EQ(loader.cradleRuns(), 2);
  EXPECT_FALSE(r.session);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].diagnostic.source, "cradle");
  EXPECT_EQ(r.diagnostics[0].diagnostic.message,
            "tessel supports GHC 9.0.2 and 9.6.6 but the project uses GHC 9.4.7 \nThis is "
            "unsupported, the "
            "project must use a GHC version that tessel supports.");
}

// The project's compiler registers another base (or ghc-prim) than the one
// its version shipped: the file's one "cradle" error names both versions.
// The shipped one is what the compiler's own database says.
TEST(SessionLoader, AnotherBaseOrGhcPrimIsReported) {
  auto real = ghc::ProbeCache().probe("ghc");
  ASSERT_TRUE(real) << real.error().message;
  const ghc::SupportedCompiler* compiler = ghc::supportedCompiler(real.value()->version);
  ASSERT_TRUE(compiler);
  const fs::path realDb = real.value()->globalPackageDb();
  for (auto [package, shippedText] :
       {std::pair{std::string("base"), compiler->baseVersion},
        std::pair{std::string("ghc-prim"), compiler->ghcPrimVersion}}) {
    SCOPED_TRACE(package);
    Scratch s;
    std::string root = s.fixture("direct");
    const fs::path db = s.dir() / "package.conf.d";
    fs::copy(realDb, db);
    std::string registered;
    for (const auto& e : fs::directory_iterator(db)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with(package + "-") ||
          !std::isdigit(static_cast<unsigned char>(name[package.size() + 1])))
        continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      std::string conf = text.str();
      auto at = conf.find("\nversion:");
      ASSERT_NE(at, std::string::npos);
      auto end = conf.find('\n', at + 1);
      std::string line = conf.substr(at + 1, end - at - 1);
      registered = line.substr(line.find_first_not_of(' ', std::string("version:").size()));
      conf.replace(at + 1, end - at - 1, "version: 4.99.0.0");
      std::ofstream(e.path(), std::ios::trunc) << conf;
    }
    const Version shipped = *parseVersion(std::string(shippedText));
    EXPECT_EQ(showVersion(shipped), registered);

    Logged log;
    GhcOnPath ghc(s.dir() / "bin", "if [ \"$1\" = --info ]; then " +
                                       real.value()->executable.string() + " --info | sed 's|" +
                                       realDb.string() + "|" + db.string() + "|'; exit 0; fi");
    ASSERT_TRUE(ghc.found());
    SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
    auto r = loader.sessionForFile(root + "/a/A1.hs");
    EXPECT_FALSE(r.session);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].diagnostic.source, "cradle");
    EXPECT_EQ(r.diagnostics[0].diagnostic.message,
              packageSetupMessage(PackageCheckFailed{
                  PackageVersionMismatch{shipped, *parseVersion("4.99.0.0"), package}}));
  }
}

// A library directory that is not there ends the load with GHC's fatal
// text; nothing is kept, so the next request runs the cradle again.
TEST(SessionLoader, AMissingInstallationIsTheFilesErrorAndNotKept) {
  Scratch s;
  std::string root = s.fixture("direct");
  const std::string libdir = (s.dir() / "no-such-libdir").string();
  GhcOnPath ghc(s.dir() / "bin",
                "if [ \"$1\" = --print-libdir ]; then echo " + libdir + "; exit 0; fi");
  ASSERT_TRUE(ghc.found());
  Logged log;
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
  for (int run = 1; run <= 2; ++run) {
    auto r = loader.sessionForFile(root + "/a/A1.hs");
    EXPECT_FALSE(r.session);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    // Said as it is: nothing here is about packages.
    EXPECT_EQ(r.diagnostics[0].diagnostic.message, ghcInstallationNotFound(libdir));
    EXPECT_EQ(r.diagnostics[0].diagnostic.source, "cradle");
    EXPECT_EQ(r.dependencies, std::vector<std::string>{root + "/a/hie.yaml"});
    EXPECT_EQ(loader.cradleRuns(), run);
  }
  loader.stop();
  auto stopped = loader.sessionForFile(root + "/a/A1.hs");
  ASSERT_EQ(stopped.diagnostics.size(), 1u);
  EXPECT_EQ(stopped.diagnostics[0].diagnostic.message, "The session loader has stopped");
  EXPECT_FALSE(stopped.session);
}

// A file that joins a component restarts the build only once the build is
// idle, unless the editor has it open; a new component restarts at once.
TEST(SessionLoader, JoiningFilesRestartWhenIdleUnlessOpen) {
  Scratch s;
  const fs::path root = flatProject(s.dir());
  auto file = [&](const char* m) { return (root / (std::string(m) + ".hs")).string(); };
  Logged log;
  std::vector<std::string> now, later;
  LoaderEnvironment env;
  env.restartShakeSession = [&](const std::string& reason) { now.push_back(reason); };
  env.restartWhenIdle = [&](const std::string& reason) { later.push_back(reason); };
  env.isFileOfInterest = [&](const Types::NormalizedFilePath& f) { return f.path == file("C"); };
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root.string(), env);
  ASSERT_TRUE(loader.sessionForFile(file("A")).session);
  EXPECT_EQ(now, std::vector<std::string>{"new component"});
  EXPECT_TRUE(later.empty());

  ASSERT_TRUE(loader.sessionForFile(file("B")).session);
  EXPECT_EQ(now.size(), 1u);
  EXPECT_EQ(later, std::vector<std::string>{"new known targets"});
  bool sawB = false;
  for (const auto& [t, files] : loader.knownTargets())
    sawB |= files.contains(Types::toNormalizedFilePathPrime(file("B")));
  EXPECT_TRUE(sawB) << "the target is published before the restart";

  ASSERT_TRUE(loader.sessionForFile(file("C")).session);
  EXPECT_EQ(now, (std::vector<std::string>{"new component", "new component"}));
  EXPECT_EQ(later.size(), 1u);
  EXPECT_EQ(loader.sessionVersion(), 1);
}

TEST(SessionLoader, ConcurrentRequestsRunTheCradleOncePerComponent) {
  Scratch s;
  std::string root = s.fixture("bios");
  Logged log;
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
  std::vector<Types::LoadSessionResult> results(20);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&, i] {
        results[i] = loader.sessionForFile(root + "/M" + std::to_string(i + 1) + ".hs");
      });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.session, results[0].session);
  }
  EXPECT_EQ(loader.cradleRuns(), 1);
  EXPECT_EQ(slurp(fs::path(root) / "runs"), "run\n");
}

TEST(SessionLoader, LoadsThatWaitShareOneRestart) {
  Scratch s;
  std::string root = s.fixture("direct");
  Logged log;
  std::atomic<int> restarts{0};
  LoaderEnvironment env;
  env.restartShakeSession = [&](const std::string&) { ++restarts; };
  // The first cradle load is held until the other requests wait behind it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> cradles{0};
  SessionLoadingOptions options = defaultSessionLoadingOptions();
  options.loadCradle = [&, load = options.loadCradle](const std::optional<std::string>& f,
                                                      const std::string& r) {
    if (cradles++ == 0) released.wait();
    return load(f, r);
  };
  SessionLoader loader(log.recorder(), options, root, env);
  std::vector<Types::LoadSessionResult> results(3);
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] { results[0] = loader.sessionForFile(root + "/a/A1.hs"); });
    while (cradles.load() == 0)
      std::this_thread::yield();
    threads.emplace_back([&] { results[1] = loader.sessionForFile(root + "/b/B1.hs"); });
    threads.emplace_back([&] { results[2] = loader.sessionForFile(root + "/a/A2.hs"); });
    while (loader.pendingLoads() < 3)
      std::this_thread::yield();
    release.set_value();
  }
  for (const auto& r : results)
    ASSERT_TRUE(r.session);
  EXPECT_EQ(results[0].session, results[2].session);
  EXPECT_EQ(loader.sessionVersion(), 2); // two new components...
  EXPECT_EQ(restarts.load(), 1);         // ...and one restart for both

  // A load with nobody else waiting restarts at once.
  fs::copy(fs::path(root) / "b", fs::path(root) / "c", fs::copy_options::recursive);
  ASSERT_TRUE(loader.sessionForFile(root + "/c/B1.hs").session);
  EXPECT_EQ(restarts.load(), 2);
}

namespace {

// Offline cabal: no remote repository, its configuration under dir.
void useOfflineCabal(const fs::path& dir) {
  auto tools = dir / "tools";
  fs::create_directories(tools / "cabal");
  std::ofstream(tools / "cabal" / "config") << "-- offline: no repositories\n";
  ::setenv("CABAL_DIR", (tools / "cabal").c_str(), 1);
  ::setenv("CABAL_CONFIG", (tools / "cabal" / "config").c_str(), 1);
}

std::vector<std::string> sortedLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What a probe asks a compiler, each once.
std::vector<std::string> probeQuestions() {
  return {"--info", "--numeric-version", "--print-libdir", "--show-options",
          "--supported-extensions"};
}

} // namespace

TEST(SessionLoader, BrokenCabalFileThenFixedClearsTheCradleDiagnostic) {
  Scratch s;
  std::string root = s.fixture("cabal");
  useOfflineCabal(s.dir());
  std::string good = slurp(fs::path(root) / "pkg.cabal");
  std::string broken = good;
  broken.replace(broken.find("build-depends:    base"), 22,
                 "build-depends:    base, no-such-package-anywhere");
  rewrite(fs::path(root) / "pkg.cabal", broken);

  Logged log;
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
  auto r = loader.sessionForFile(root + "/src/Lib.hs");
  EXPECT_FALSE(r.session);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  const auto& d = r.diagnostics[0].diagnostic;
  EXPECT_EQ(d.source, "cradle");
  EXPECT_NE(d.message.find("no-such-package-anywhere"), std::string::npos) << d.message;
  ASSERT_TRUE(d.data);
  ASSERT_TRUE(d.data->contains("cabalProjectFiles"));

  // Mending the .cabal file alone (hie.yaml untouched) clears the failure.
  rewrite(fs::path(root) / "pkg.cabal", good);
  auto fixed = loader.sessionForFile(root + "/src/Lib.hs");
  EXPECT_TRUE(fixed.session) << (fixed.diagnostics.empty()
                                     ? ""
                                     : fixed.diagnostics[0].diagnostic.message);
  EXPECT_TRUE(fixed.diagnostics.empty());
  EXPECT_EQ(loader.cradleRuns(), 2);
}

// A cabal cradle's compiler is asked its library directory and version
// once, by the probe: not again by each load. Calls through the cradle's
// wrapper (cabal's own, HIE_BIOS_OUTPUT set) are cabal's business.
TEST(SessionLoader, ACabalCradlesCompilerIsAskedOnceThroughTheProbe) {
  Scratch s;
  std::string root = s.fixture("cabal");
  useOfflineCabal(s.dir());
  const fs::path calls = s.dir() / "calls";
  GhcOnPath ghc(s.dir() / "bin", "[ -n \"$HIE_BIOS_OUTPUT\" ] || echo \"$*\" >> " + calls.string());
  ASSERT_TRUE(ghc.found());
  Logged log;
  SessionLoader loader(log.recorder(), defaultSessionLoadingOptions(), root, {});
  auto r = loader.sessionForFile(root + "/src/Lib.hs");
  ASSERT_TRUE(r.session) << (r.diagnostics.empty() ? "" : r.diagnostics[0].diagnostic.message);
  EXPECT_EQ(sortedLines(calls), probeQuestions());
}

// A start asks the root's compiler its version (the index's name) and
// library directory: the probe's answers, kept between starts, so that a
// second start starts no compiler at all.
TEST(SessionOptions, TheRootsCompilerIsAskedOnceAcrossStarts) {
  Scratch s;
  std::string root = s.fixture("direct");
  auto real = ghc::ProbeCache().probe("ghc");
  ASSERT_TRUE(real) << real.error().message;
  const fs::path calls = s.dir() / "calls";
  GhcOnPath ghc(s.dir() / "bin", "echo \"$*\" >> " + calls.string());
  ASSERT_TRUE(ghc.found());
  Logged log;
  for (int start = 1; start <= 2; ++start) {
    EXPECT_EQ(rootGhcVersion(root), real.value()->version);
    EXPECT_EQ(getInitialGhcLibDirDefault(log.recorder(), root),
              std::optional(real.value()->libdir.string()));
  }
  EXPECT_EQ(sortedLines(calls), probeQuestions());
}

namespace {

// The library directory of a direct cradle at the root, found through the
// cradle as the server does; then directories whose GHC settings are
// missing or not a list of pairs, which are the compiler's program error
// and log nothing more.
TEST(InitialDynFlags, TheLibraryDirectoryMustHoldReadableSettings) {
  Scratch s;
  std::ofstream(s.dir() / "hie.yaml") << "cradle: {direct: {arguments: []}}\n";
  {
    Logged log;
    auto found =
        setInitialDynFlags(log.recorder(), s.dir().string(), defaultSessionLoadingOptions());
    ASSERT_TRUE(found);
    ASSERT_TRUE(found.value());
    EXPECT_TRUE(fs::exists(fs::path(*found.value()) / "settings")) << *found.value();
    EXPECT_EQ(log.count<LogSettingInitialDynFlags>(), 1);
  }
  fs::create_directories(s.dir() / "empty");
  fs::create_directories(s.dir() / "garbled");
  std::ofstream(s.dir() / "garbled" / "settings") << "not a list\n";
  struct Case {
    std::optional<std::string> libdir;
    std::optional<std::string> error; // none: the directory is answered
  };
  const std::string empty = (s.dir() / "empty").string();
  const std::string garbled = (s.dir() / "garbled").string();
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt},
           {empty, "Missing file: " + empty + "/settings"},
           {garbled, "Can't parse " + garbled + "/settings"},
       }) {
    Logged log;
    SessionLoadingOptions options = defaultSessionLoadingOptions();
    options.getInitialGhcLibDir = [&](const vesk::plugin::Recorder<Log>&, const std::string&) {
      return c.libdir;
    };
    auto r = setInitialDynFlags(log.recorder(), s.dir().string(), options);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
      EXPECT_EQ(log.count<LogSettingInitialDynFlags>(), 0);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r.value(), c.libdir);
      EXPECT_EQ(log.count<LogSettingInitialDynFlags>(), 1);
    }
  }
}

} // namespace
