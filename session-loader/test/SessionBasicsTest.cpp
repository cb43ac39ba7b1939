/*
 * Checks the session helpers that need neither a compiler nor a running loader: retrying, cache
 * paths, log texts, setup messages, cradle errors and the progress title. The retry test feeds
 * made-up results through the real retry functions and reads the log records they leave behind.
 * Most other tests compare rendered text, often only a prefix or a fragment of it. The cache test
 * is the one that changes the process environment and the disk, and it undoes both at its end.
 */
#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "Ruvudizaraz/ODU/Session/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Session/Loader.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "Ruvudizaraz/ODU/Session/PackageSetup.hpp"
#include "Ruvudizaraz/ODU/Session/Retry.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Ruvudizaraz::ODU::Session;
namespace fs = std::filesystem;

namespace {

// A result shaped like the index library's: ok() or a busy/other error.
struct FakeError {
  bool busy;
  bool isBusy() const { return busy; }
  std::string text() const { return busy ? "database is locked" : "no such table"; }
};
// An empty err means success, so error() may be called only when ok() is false.
struct Attempt {
  std::optional<FakeError> err;
  bool ok() const { return !err; }
  const FakeError& error() const { return *err; }
};

// The recorder's callback holds a pointer to this object, so the object must stay in place for as
// long as a recorder made from it is used.
struct Logged {
  std::vector<vesk::plugin::WithPriority<Log>> records;
  vesk::plugin::Recorder<Log> recorder() {
    return vesk::plugin::Recorder<Log>(
        [this](const vesk::plugin::WithPriority<Log>& r) { records.push_back(r); });
  }
};

TEST(SessionRetry, BusyIsRetriedWithGrowingBoundsThenGivenUp) {
  Logged log;
  // The seed is fixed, but the checks below use only upper bounds and so do not hang on the values
  // drawn.
  BackoffGenerator gen(7);
  int runs = 0;
  // Runs 1 and 2 are busy and run 3 succeeds, so two retries are logged. The counts left, 9 and 8,
  // show that the default allowance is ten.
  auto busyTwice = retryOnSqliteBusy(log.recorder(), gen, [&] {
    ++runs;
    return runs <= 2 ? Attempt{FakeError{true}} : Attempt{};
  });
  EXPECT_TRUE(busyTwice.ok());
  ASSERT_EQ(log.records.size(), 2u);
  auto r1 = std::get<LogHieDbRetry>(log.records[0].payload);
  auto r2 = std::get<LogHieDbRetry>(log.records[1].payload);
  EXPECT_EQ(r1.retriesRemaining, 9);
  EXPECT_EQ(r2.retriesRemaining, 8);
  // The ceiling doubles from the first retry to the second.
  EXPECT_LE(r1.delay, 2000);
  EXPECT_LE(r2.delay, 4000);
  EXPECT_EQ(log.records[0].priority, vesk::plugin::Priority::Warning);

  // Other errors pass at once, unlogged.
  log.records.clear();
  runs = 0;
  auto other = retryOnSqliteBusy(log.recorder(), gen, [&] {
    ++runs;
    return Attempt{FakeError{false}};
  });
  EXPECT_FALSE(other.ok());
  // A single run shows that the error was handed back without a second try.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log.records.empty());

  // No retries left: the give-up carries the base delay it was called with.
  auto none = retryOnError([](const FakeError& e) { return e.isBusy(); }, log.recorder(), oneSecond,
                           1000, 0, gen, [] { return Attempt{FakeError{true}}; });
  // With no retries allowed the operation still runs once, and the caller gets that run's error.
  EXPECT_FALSE(none.ok());
  ASSERT_EQ(log.records.size(), 1u);
  auto ex = std::get<LogHieDbRetriesExhausted>(log.records[0].payload);
  EXPECT_EQ(ex.baseDelay, 1000);
  EXPECT_EQ(ex.retriesRemaining, 0);

  // Always busy with base delay 0: eleven runs, ten zero pauses, one give-up.
  log.records.clear();
  runs = 0;
  // A base delay of zero stays zero however often it is doubled, so using up all ten retries costs
  // the test no waiting.
  retryOnError([](const FakeError&) { return true; }, log.recorder(), oneSecond, 0, 10, gen,
               [&] {
                 ++runs;
                 return Attempt{FakeError{true}};
               });
  EXPECT_EQ(runs, 11);
  ASSERT_EQ(log.records.size(), 11u);
  // Stops before the eleventh record: that one is the give-up, and std::get for a retry would
  // throw on it.
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(std::get<LogHieDbRetry>(log.records[i].payload).delay, 0);
}

TEST(SessionCacheDirs, NamesOfTheDatabaseAndComponentCaches) {
  // The process id keeps test runs going on at the same time apart; the removal clears what an
  // earlier process with the same id may have left.
  fs::path home = fs::temp_directory_path() / ("tessel-xdg-" + std::to_string(getpid()));
  fs::remove_all(home);
  // Neither "deep" nor "cache" exists yet, so the directory check below proves that getHieDbLoc
  // creates the whole chain of parents.
  setenv("XDG_CACHE_HOME", (home / "deep" / "cache").c_str(), 1);

  std::string proj = getHieDbLoc("/w/my.proj", "9.0.2");
  EXPECT_EQ(fs::path(proj).parent_path(), home / "deep" / "cache" / "tessel");
  EXPECT_TRUE(fs::is_directory(fs::path(proj).parent_path()));
  // The project's last extension is dropped from the readable part, "my.proj" giving "my", while
  // the digest covers the full path.
  EXPECT_EQ(fs::path(proj).filename().string(), sha1Hex("/w/my.proj") + "-my-9.0.2-1.hiedb");
  // Each compiler of a project has its own index.
  EXPECT_EQ(fs::path(getHieDbLoc("/w/my.proj", "9.6.6")).filename().string(),
            sha1Hex("/w/my.proj") + "-my-9.6.6-1.hiedb");
  // After a trailing slash the last path component is empty, which leaves two dashes in a row. The
  // name also differs from the one for "/w/proj", so the two spellings do not share a database.
  std::string slash = getHieDbLoc("/w/proj/", "9.0.2");
  EXPECT_NE(slash.find("--9.0.2-1.hiedb"), std::string::npos);
  EXPECT_NE(slash, getHieDbLoc("/w/proj", "9.0.2"));
  // The digest is over the path's UTF-8 bytes.
  EXPECT_NE(getHieDbLoc("/w/caf\xc3\xa9", "9.0.2").find(sha1Hex("/w/caf\xc3\xa9")),
            std::string::npos);

  // Different options must lead to different directories and equal options to the same one, or
  // components would mix their cached files.
  auto a = getCacheDirs("main-x", {"-a", "-b"});
  auto ab = getCacheDirs("main-x", {"-ab"});
  EXPECT_NE(a.hiCacheDir, ab.hiCacheDir);
  EXPECT_EQ(a, getCacheDirs("main-x", {"-a", "-b"}));
  EXPECT_EQ(a.hiCacheDir, a.hieCacheDir);
  EXPECT_EQ(a.hiCacheDir, a.oCacheDir);
  // Asking for cache directories only names them, whereas getHieDbLoc creates the parent of its
  // file.
  EXPECT_FALSE(fs::exists(*a.hiCacheDir));
  EXPECT_EQ(fs::path(*getCacheDirs("u", {}).hiCacheDir).filename().string(), "u-" + sha1Hex(""));
  // Later code in this process must not be pointed at the directory removed next.
  unsetenv("XDG_CACHE_HOME");
  fs::remove_all(home);
}

TEST(SessionLog, Texts) {
  auto render = [](const Log& l) { return pretty::renderPlain(prettyLog(l)); };
  hiebios::Cradle cradle;
  cradle.cradleRootDir = "/w";
  auto fail = render(LogGetInitialGhcLibDirDefaultCradleFail{{}, "/w", std::nullopt, cradle});
  // Only the first line is compared, as the rest goes on to list the failure's details.
  EXPECT_EQ(fail.substr(0, fail.find('\n')), "Couldn't load cradle for ghc libdir.");
  // An absent cradle file still gets its label, with nothing after it.
  EXPECT_NE(fail.find("\n  hie.yaml path: \n"), std::string::npos) << fail;
  EXPECT_EQ(render(LogNoneCradleFound{"/p/A.hs"}),
            "None cradle found for /p/A.hs , ignoring the file");
  EXPECT_NE(render(LogHieDbRetry{1, 2, 3, "busy"}).find("\n  SQLite error: busy"),
            std::string::npos);
  EXPECT_NE(render(LogHieDbRetriesExhausted{1, 2, 0, "busy"}).find("\n  Exception: busy"),
            std::string::npos);
  auto notFound = render(LogCradleNotFound{"/p/A.hs"});
  // Two line breaks, hence three lines; the next two checks cover the starts of the second and
  // third.
  EXPECT_EQ(std::count(notFound.begin(), notFound.end(), '\n'), 2);
  EXPECT_NE(notFound.find("\nProceeding with [implicit cradle]("), std::string::npos);
  EXPECT_NE(notFound.find("\nYou should ignore this message"), std::string::npos);
  EXPECT_EQ(render(LogMakingNewHscEnv{{"main-a", "pkg-0.1"}}),
            "Making new HscEnv. In-place unit ids: [main-a, pkg-0.1]");
  // A negative number is parenthesised as a constructor argument, and at precedence 11 the whole
  // value is, as the next check shows.
  EXPECT_EQ(showLog(LogHieDbRetry{-1, 2, 3, "x"}), "LogHieDbRetry (-1) 2 3 \"x\"");
  EXPECT_EQ(showLog(LogCradlePath{"A.hs"}, 11), "(LogCradlePath \"A.hs\")");
  EXPECT_EQ(priorityOf(hiebios::Severity::Warning), vesk::plugin::Priority::Warning);
  EXPECT_EQ(ghcInstallationNotFound("/usr/lib/ghc"),
            "GHC installation not found in libdir: /usr/lib/ghc");
}

TEST(SessionPackageSetup, MessagesAndDiagnostic) {
  // 9.4.8 lies between the two supported versions and is still refused: the message gives a list,
  // not a range.
  GhcVersionMismatch mismatch{*parseVersion("9.0.2"), *parseVersion("9.4.8")};
  EXPECT_EQ(packageSetupMessage(mismatch), "tessel supports GHC 9.0.2 and 9.6.6 but the project "
                                           "uses GHC 9.4.8 \nThis is unsupported, the "
                                           "project must use a GHC version that tessel supports.");
  // A compiler version that does not parse is shown as the compiler wrote it.
  EXPECT_EQ(packageSetupMessage(GhcVersionMismatch{*parseVersion("9.0.2"), Version{{}, {"9.x"}}})
                .substr(0, 64),
            "tessel supports GHC 9.0.2 and 9.6.6 but the project uses GHC 9.x");
  PackageCheckFailed pkg{
      PackageVersionMismatch{*parseVersion("1.0"), *parseVersion("1.1"), "text"}};
  // The cut falls at the first line break, which comes right after a space, so the expected text
  // ends in a space.
  auto m = packageSetupMessage(pkg);
  EXPECT_EQ(m.substr(0, m.find('\n')),
            "tessel compiled with package  text-1.0 but project uses package text-1.1 ");
  PackageCheckFailed abi{BasePackageAbiMismatch{"aaa", "bbb", *parseVersion("4.15.1.0")}};
  // The 71 characters end at the first letter of "bbb", just far enough to show that the project's
  // ABI comes second.
  EXPECT_EQ(packageSetupMessage(abi).substr(0, 71),
            "tessel compiled with base-4.15.1.0-aaa but project uses base-4.15.1.0-b");
  // Severity, source, range and visibility must not depend on which alternative is reported.
  for (PackageSetupException e : {PackageSetupException(mismatch), PackageSetupException(pkg),
                                  PackageSetupException(PackageSetupError{"boom"})}) {
    auto d = packageSetupDiagnostic("/w/A.hs", e);
    EXPECT_EQ(d.diagnostic.severity, lsp::DiagnosticSeverity::Error);
    EXPECT_EQ(d.diagnostic.source, "cradle");
    EXPECT_EQ(d.diagnostic.range, Ruvudizaraz::ODU::Types::noRange);
    EXPECT_EQ(d.visibility, Ruvudizaraz::ODU::Types::ShowDiagnostic::ShowDiag);
  }
  // The same tags in another order make an equal version.
  Version tagged1{{9, 0}, {"b", "a"}}, tagged2{{9, 0}, {"a", "b"}};
  EXPECT_EQ(tagged1, tagged2);
  EXPECT_EQ(showPackageSetupException(PackageSetupError{"x"}, 11),
            "(PackageSetupException {message = \"x\"})");
}

} // namespace

TEST(SessionCradleErrors, MultiCradleScriptBlockAndPlainOutput) {
  // The two cradles differ only in their action, so any difference between their messages below
  // comes from that.
  hiebios::Cradle cabal{"/proj", {hiebios::ActionName::Cabal, {}, {}, {}}, ""};
  hiebios::Cradle bios{"/proj", {hiebios::ActionName::Bios, {}, {}, {}}, ""};
  auto file = Ruvudizaraz::ODU::Types::toNormalizedFilePathPrime("/proj/src/Foo/Bar.hs");
  // Mixes one proper pair with odd tuples. The expected message keeps the quoted pair and the pair
  // of empty fields, while "(a,b,c)" and "()" leave no line.
  std::vector<std::string> multi{"(\"src\",\"lib:pkg\")",
                                 "pwd: /proj",
                                 "(a,b,c)",
                                 "()",
                                 "(,)",
                                 "Multi Cradle: No prefixes matched",
                                 "filepath: src/Foo/Bar.hs"};
  hiebios::CradleError e{{"pkg.cabal", "/abs/cabal.project"}, 1, multi};

  auto shown = renderCradleError(e, cabal, file);
  std::string want;
  for (const auto& l : unknownModuleMessage("src/Foo/Bar.hs"))
    want += l + "\n";
  // The pair "(,)" has two empty sides, so its line is only the separator " - ".
  want += "\n\"src\" - \"lib:pkg\"\n - \n";
  EXPECT_EQ(shown.diagnostic.message, want);
  EXPECT_EQ(shown.diagnostic.source, "cradle");
  // Must be an ASSERT, because the next line dereferences the data.
  ASSERT_TRUE(shown.diagnostic.data);
  auto details = cradleErrorDetailsFromJson(*shown.diagnostic.data);
  ASSERT_TRUE(std::holds_alternative<CradleErrorDetails>(details));
  // The relative dependency is resolved against the cradle's root "/proj"; the absolute one is
  // left alone.
  EXPECT_EQ(std::get<CradleErrorDetails>(details).cabalProjectFiles,
            (std::vector<std::string>{"/proj/pkg.cabal", "/abs/cabal.project"}));
  EXPECT_EQ(
      showCradleErrorDetails(std::get<CradleErrorDetails>(details)),
      "CradleErrorDetails {cabalProjectFiles = [\"/proj/pkg.cabal\",\"/abs/cabal.project\"]}");

  // Not a cabal cradle: the output as it is, no data.
  auto plain = renderCradleError(e, bios, file);
  // A match at position 0 shows that the raw output comes first, with no advice in front of it.
  EXPECT_EQ(plain.diagnostic.message.rfind("(\"src\"", 0), 0u);
  EXPECT_FALSE(plain.diagnostic.data);

  // Without the pwd line there is no multi-cradle error; a script-block
  // failure names the loaded file.
  std::vector<std::string> noPwd{"Multi Cradle: x", "filepath: y",
                                 "cabal: Failed extracting script block: oops"};
  EXPECT_FALSE(parseMultiCradleErr(noPwd));
  auto script = renderCradleError(hiebios::CradleError{{}, 1, noPwd}, cabal, file);
  EXPECT_EQ(
      script.diagnostic.message.rfind("Loading the module '/proj/src/Foo/Bar.hs' failed.\n", 0),
      0u);
  EXPECT_NE(script.diagnostic.message.find("`Bar` to other-modules"), std::string::npos);
  // No dependencies still gives the key with an empty list, not a missing key.
  EXPECT_EQ(*script.diagnostic.data, nlohmann::json::parse(R"({"cabalProjectFiles": []})"));

  // An empty output of a cabal cradle: empty message, data still there.
  auto empty = renderCradleError(hiebios::CradleError{{}, 1, {}}, cabal, file);
  EXPECT_EQ(empty.diagnostic.message, "");
  EXPECT_TRUE(empty.diagnostic.data);

  // Three ways to be malformed: not an object, an object without the key, and a key whose value is
  // not a list of strings.
  for (const auto& bad :
       {nlohmann::json(1), nlohmann::json::object(), nlohmann::json{{"cabalProjectFiles", {1}}}}) {
    auto r = cradleErrorDetailsFromJson(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    // Only the fixed beginning is compared, since the reason after it depends on the input.
    EXPECT_EQ(
        std::get<std::string>(r).rfind(
            "parsing Ruvudizaraz.ODU.Session.Diagnostics.CradleErrorDetails(CradleErrorDetails) "
            "failed, ",
            0),
        0u);
  }
}

// A trailing slash does not empty the name here, unlike in the database's file name: "/w/proj/"
// still gives "proj".
TEST(SessionProgress, SettingUpTitleNamesTheRootWithoutItsExtension) {
  EXPECT_EQ(settingUpTitle("/w/web.app", "src/A.hs"), "Setting up web (for src/A.hs)");
  EXPECT_EQ(settingUpTitle("/w/proj/", "A.hs"), "Setting up proj (for A.hs)");
}
