// The console run modes end to end inside the test process: a plugin's
// subcommand runs its command on a client-less IDE state whose index
// database is open at the project's location, whatever the host's is.
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "Ruvudizaraz/ODU/Main.hpp"
#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "ghc/Probe.hpp"
#include "hiedb/HieDb.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Main;

namespace {

struct Scratch {
  fs::path root = fs::temp_directory_path() / ("tessel-modes-" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(root);
    fs::create_directories(root / "cache");
    fs::create_directories(root / "project");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  ~Scratch() {
    unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// What the plugin's command saw.
struct Seen {
  bool ran = false;
  std::string flag;
  std::optional<std::int64_t> schemaVersion;
  bool hasQueue = false;
};

Plugin::PluginDescriptor cliPlugin(std::shared_ptr<Seen> seen) {
  auto d = vesk::plugin::defaultPluginDescriptor<Plugin::Env>(PluginId{"probe"});
  d.pluginCli = vesk::plugin::PluginCli<Plugin::Env>{[seen](CLI::App& sub) {
    auto flag = std::make_shared<std::string>();
    sub.add_option("--flag", *flag);
    return [seen, flag]() -> Core::Shake::IdeEnv::IdeCommand {
      return [seen, flag](Core::Shake::IdeState& ide) {
        seen->ran = true;
        seen->flag = *flag;
        auto v = ide.shakeExtras->withHieDb(
            [](hiedb::HieDb& db) { return db.conn().scalar("PRAGMA user_version", {}); });
        if (v.ok()) seen->schemaVersion = v.value();
        seen->hasQueue = ide.shakeExtras->hiedbWriter.indexQueue != nullptr;
      };
    };
  }};
  return d;
}

// Arguments that run the test plugin's subcommand with `words` (CLI11 reads
// them last first) in the scratch project, the test program's own standard
// streams left alone.
Arguments subcommandArguments(Recorder recorder, const std::shared_ptr<Seen>& seen,
                              const Scratch& s, std::vector<std::string> words) {
  Arguments args =
      defaultArguments(recorder, vesk::plugin::noLogging(), Plugin::IdePlugins({cliPlugin(seen)}));
  args.argsHandleIn = [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); };
  args.argsHandleOut = [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); };
  args.argsProjectRoot = (s.root / "project").string();
  CLI::App app;
  auto command = commandP(args.argsVeskPlugins, app);
  app.parse(std::move(words));
  args.argCommand = command();
  return args;
}

} // namespace

TEST(MainModes, PluginSubcommandRunsOnAnIdeWithTheProjectsDatabase) {
  Scratch s;
  auto seen = std::make_shared<Seen>();
  Recorder recorder([](const vesk::plugin::WithPriority<Log>&) {});
  Arguments args = subcommandArguments(recorder, seen, s, {"here", "--flag", "probe"});
  // The host's location is the LSP mode's; a console mode keeps the
  // project's own.
  const fs::path hostDb = s.root / "host.hiedb";
  args.argsGetHieDbLoc = [hostDb](const std::string&) { return hostDb.string(); };
  ASSERT_EQ(showCommand(args.argCommand), "Custom {ideCommand = <ide command>}");

  EXPECT_EQ(defaultMain(recorder, args), 0);
  EXPECT_TRUE(seen->ran);
  EXPECT_EQ(seen->flag, "here");
  EXPECT_TRUE(seen->hasQueue);
  // The database is the root's, at its place in the cache directory, named
  // by the project's compiler (the ghc on PATH).
  EXPECT_EQ(seen->schemaVersion, hiedb::kSchemaVersion);
  auto ghc = ghc::ProbeCache().probe("ghc");
  ASSERT_TRUE(ghc) << ghc.error().message;
  EXPECT_TRUE(
      fs::exists(Session::getHieDbLoc((s.root / "project").string(), ghc.value()->version)));
  EXPECT_FALSE(fs::exists(hostDb));
}

// The server's default sink samples the build service's gauges into the
// trace file.
TEST(MainModes, TheDefaultMetricsSinkSamplesTheServicesGauges) {
  Scratch s;
  fs::path file = s.root / "trace.json";
  ASSERT_TRUE(Core::Tracing::startTracing(file.string()));
  Recorder recorder([](const vesk::plugin::WithPriority<Log>&) {});
  Arguments args = defaultArguments(
      recorder, vesk::plugin::noLogging(),
      Plugin::IdePlugins(std::vector<vesk::plugin::PluginDescriptor<Core::Shake::IdeEnv>>{}));
  auto ide = Core::test::openRuleTestIde({}, Types::defaultIdeOptions(nullptr), nullptr,
                                         std::make_shared<Core::Shake::IndexQueue>(), {},
                                         args.argsMonitoring());
  ASSERT_TRUE(ide);
  // The first pass is made as the sampler starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Core::Service::shutdown(*ide.value());
  Core::Tracing::finishTracing();
  std::ifstream in(file);
  std::set<std::string> observed;
  for (const auto& e : nlohmann::json::parse(in))
    if (e["ph"] == "C") observed.insert(e["name"].get<std::string>());
  EXPECT_TRUE(observed.count("tessel.values_count"));
  EXPECT_TRUE(observed.count("tessel.num_builds"));
}

// Every entry the entry's recorder is handed has a text form in constructor
// notation: the alternative's name, then its payload's text form.
TEST(MainModes, LogEntriesHaveTheirConstructorNotation) {
  Scratch s;
  auto seen = std::make_shared<Seen>();
  std::mutex mutex;
  std::vector<Log> entries;
  Recorder recorder([&](const vesk::plugin::WithPriority<Log>& r) {
    std::lock_guard l(mutex);
    entries.push_back(r.payload);
  });
  Arguments args = subcommandArguments(recorder, seen, s, {"probe"});
  EXPECT_EQ(defaultMain(recorder, args), 0);
  static const char* const names[] = {"LogHeapStats",
                                      "LogLspStart",
                                      "LogLspStartDuration",
                                      "LogShouldRunSubset",
                                      "LogSetInitialDynFlagsException",
                                      "LogService",
                                      "LogShake",
                                      "LogTessel",
                                      "LogLanguageServer",
                                      "LogSession",
                                      "LogPluginVESK",
                                      "LogRules"};
  std::lock_guard l(mutex);
  ASSERT_FALSE(entries.empty());
  for (const auto& e : entries)
    EXPECT_EQ(showLog(e).rfind(std::string(names[e.index()]) + " ", 0), 0u) << showLog(e);

  struct Case {
    Log log;
    std::string text;
  };
  const std::vector<Case> cases = {
      {LogShouldRunSubset{true}, "LogShouldRunSubset True"},
      {LogLspStartDuration{0.25}, "LogLspStartDuration 0.25"},
      {LogLspStartDuration{0.015}, "LogLspStartDuration 1.5e-2"},
      {LogLspStart{{PluginId{"a"}, PluginId{"b"}}}, "LogLspStart [PluginId \"a\",PluginId \"b\"]"},
      {LogLspStart{{}}, "LogLspStart []"},
      {LogSetInitialDynFlagsException{"bad \"flag\""},
       "LogSetInitialDynFlagsException \"bad \\\"flag\\\"\""},
      {LogLanguageServer{LSP::LanguageServer::LogCancelledRequest{lsp::RequestId(3)}},
       "LogLanguageServer (LogCancelledRequest (IdInt 3))"},
      {LogLanguageServer{LSP::LanguageServer::LogCancelledRequest{lsp::RequestId("3")}},
       "LogLanguageServer (LogCancelledRequest (IdString \"3\"))"},
      {LogLanguageServer{LSP::LanguageServer::LogReactorThreadStopped{}},
       "LogLanguageServer LogReactorThreadStopped"},
      {LogPluginVESK{Plugin::VESK::LogNoPluginForMethod{"textDocument/hover"}},
       "LogPluginVESK (LogNoPluginForMethod \"textDocument/hover\")"},
      {LogPluginVESK{
           Plugin::VESK::LogPluginError{PluginId{"p"}, vesk::plugin::PluginInternalError{"boom"}}},
       "LogPluginVESK (LogPluginError (PluginId \"p\") (PluginInternalError \"boom\"))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(showLog(c.log), c.text);
}
