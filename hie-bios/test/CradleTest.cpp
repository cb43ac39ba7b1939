// Cradles run for real on fixture projects: direct, bios (also failing),
// multi, an invalid hie.yaml, cabal and stack through our compiler wrapper.
#include "hie-bios/Cradle.hpp"

#include "hie-bios/Absolute.hpp"
#include "hie-bios/Process.hpp"
#include "hie-bios/test/Fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace hiebios {
namespace {
namespace fs = std::filesystem;
using testing::FixtureCopy;
using testing::RecordedLog;
using testing::success;

// Offline cabal and stack settings for the whole test program; set up before any test runs.
class OfflineTools : public ::testing::Environment {
public:
  // Runs before the first test, while setting environment variables cannot yet race with threads
  // started by tests. The tools directory lies beside the project copy, so removing the scratch
  // directory removes both.
  void SetUp() override {
    dir_ = std::make_unique<FixtureCopy>("direct"); // any fresh directory will do
    testing::useOfflineTools(dir_->scratch() + "/tools");
  }
  void TearDown() override { dir_.reset(); }

private:
  std::unique_ptr<FixtureCopy> dir_;
};
// The initialiser registers the environment before main can start the tests. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const offline = ::testing::AddGlobalTestEnvironment(new OfflineTools);

bool has(const std::vector<std::string>& xs, const std::string& x) {
  return std::find(xs.begin(), xs.end(), x) != xs.end();
}

// The value after the first occurrence of `flag` whose value starts with `prefix`.
std::optional<std::string> valueOf(const std::vector<std::string>& flags, const std::string& flag,
                                   const std::string& prefix) {
  // The bound i + 1 < size keeps the look-ahead inside the vector and also covers an empty one.
  // With -package-id text-1 -package-id base-4 and the prefix "base-", the first pair is passed
  // over and "base-4" returned.
  for (size_t i = 0; i + 1 < flags.size(); ++i)
    if (flags[i] == flag && flags[i + 1].rfind(prefix, 0) == 0) return flags[i + 1];
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

// Uses EXPECT because an ASSERT cannot return from a function with a result. When the cradle did
// not fail, the caller gets a default CradleError with exit code 1 and no text, so callers that
// index its lines check the size first.
CradleError failure(const CradleLoadResult<ComponentOptions>& r) {
  auto* f = std::get_if<CradleFail>(&r);
  EXPECT_NE(f, nullptr) << "expected the cradle to fail";
  return f ? f->error : CradleError{};
}

TEST(FindCradle, NearestHieYamlAboveTheFile) {
  FixtureCopy fx("multi");
  fs::create_directories(fx.path("src/Inner/deep"));
  std::ofstream(fx.path("src/Inner/hie.yaml")) << "cradle:\n  none:\n";
  EXPECT_EQ(findCradle(fx.path("src/Inner/Y.hs")), fx.path("src/Inner/hie.yaml"));
  // The directory `deep` has no hie.yaml of its own, so the search goes on to its parent.
  EXPECT_EQ(findCradle(fx.path("src/Inner/deep")), fx.path("src/Inner/hie.yaml"));
  EXPECT_EQ(findCradle(fx.path("src/X.hs")), fx.path("hie.yaml"));
  EXPECT_EQ(findCradle(fx.root()), fx.path("hie.yaml")) << "a directory is searched itself";
  // The file in src/Inner remains, but it lies below the directory of X.hs and is not considered.
  // The expectation also relies on no hie.yaml existing in the directories above the fixture copy.
  fs::remove(fx.path("hie.yaml"));
  EXPECT_EQ(findCradle(fx.path("src/X.hs")), std::nullopt);
}

TEST(Cradle, DirectGivesItsArgumentsAndTheLibDir) {
  FixtureCopy fx("direct");
  RecordedLog log;
  auto cradle = loadCradle(fx.path("hie.yaml"));
  EXPECT_EQ(cradle.cradleRootDir, fx.root());
  EXPECT_EQ(cradle.cradleOptsProg.actionName, ActionName::Direct);
  const auto& opts = success(getCompilerOptions(fx.path("src/A.hs"), cradle, log.action()));
  // The requested file comes back as the last option, relative to the root although it was asked
  // for by absolute path.
  EXPECT_EQ(opts.componentOptions,
            (std::vector<std::string>{"-isrc", "-Wall", "-package-db", "db", "src/A.hs"}));
  EXPECT_EQ(opts.componentRoot, fx.root());
  EXPECT_EQ(opts.componentDependencies, std::vector<std::string>{fx.path("extra.txt")});
  EXPECT_TRUE(log.contains(Severity::Info, "src/A.hs"));

  // Options stay relative to componentRoot until this call. The operand of -package-db, a separate
  // word, is rewritten as well as the path joined to -i.
  EXPECT_EQ(makeFlagsAbsolute(opts.componentRoot, opts.componentOptions),
            (std::vector<std::string>{"-i" + fx.path("src"), "-Wall", "-package-db", fx.path("db"),
                                      fx.path("src/A.hs")}));

  const auto& libdir = success(getRuntimeGhcLibDir(cradle, log.action()));
  EXPECT_FALSE(libdir.empty());
  EXPECT_EQ(libdir.find_first_of(" \n\t"), std::string::npos) << "trimmed";
  // GHC keeps its global package database in package.conf.d under the library directory, so this
  // tells a real libdir from some other printed text.
  EXPECT_TRUE(fs::is_directory(fs::path(libdir) / "package.conf.d")) << libdir;
  EXPECT_TRUE(log.contains(Severity::Info, "--print-libdir"));
}

TEST(Cradle, BiosProgramAnswersThroughItsOutputFile) {
  FixtureCopy fx("bios");
  RecordedLog log;
  auto cradle = loadCradle(fx.path("hie.yaml"));
  const auto& opts = success(getCompilerOptions(fx.path("B.hs"), cradle, log.action()));
  EXPECT_EQ(opts.componentOptions,
            (std::vector<std::string>{"-XOverloadedStrings", "-DFILE=B.hs", "-iinc"}));
  EXPECT_EQ(opts.componentRoot, fx.root());
  // Dependencies are checked by membership, so their order and further entries do not matter here.
  EXPECT_TRUE(has(opts.componentDependencies, fx.path("flags")));
  EXPECT_TRUE(has(opts.componentDependencies, fx.path("flags.conf")))
      << "from the dependency program";
}

TEST(Cradle, FailingBiosCommandGivesItsErrorText) {
  FixtureCopy fx("bios-fail");
  RecordedLog log;
  auto cradle = loadCradle(fx.path("hie.yaml"));
  const auto& err = failure(getCompilerOptions(fx.path("C.hs"), cradle, log.action()));
  // A CradleError starts out with exit code 1, so 3 can only be the code carried over from the
  // run.
  EXPECT_EQ(err.cradleErrorExitCode, 3);
  EXPECT_EQ(err.cradleErrorStderr,
            std::vector<std::string>{"cannot configure: missing tool frobnicate"});
  EXPECT_TRUE(log.contains(Severity::Warning, "exited with code 3"));
}

TEST(Cradle, MultiPicksTheLongestPrefix) {
  FixtureCopy fx("multi");
  RecordedLog log;
  auto cradle = loadCradle(fx.path("hie.yaml"));
  EXPECT_EQ(cradle.cradleOptsProg.actionName, ActionName::Multi);
  EXPECT_EQ(success(getCompilerOptions(fx.path("src/X.hs"), cradle, log.action())).componentOptions,
            std::vector<std::string>{"-DOUTER"});
  // Y.hs also lies below src, whose file X.hs got -DOUTER above; getting -DINNER shows that the
  // deeper prefix wins.
  EXPECT_EQ(
      success(getCompilerOptions(fx.path("src/Inner/Y.hs"), cradle, log.action())).componentOptions,
      std::vector<std::string>{"-DINNER"});
  // A file under a none cradle is declined, which is a different answer from the failure below,
  // where no prefix matches.
  EXPECT_TRUE(std::holds_alternative<CradleNone>(
      getCompilerOptions(fx.path("gen/G.hs"), cradle, log.action())));

  const auto& err = failure(getCompilerOptions(fx.path("other/O.hs"), cradle, log.action()));
  // Guards the fixed indexes below and requires at least one more line after the three heading
  // lines, for the list of prefixes.
  ASSERT_GE(err.cradleErrorStderr.size(), 4u);
  EXPECT_EQ(err.cradleErrorStderr[0], "Multi Cradle: No prefixes matched");
  EXPECT_EQ(err.cradleErrorStderr[1], "pwd: " + fx.root());
  EXPECT_EQ(err.cradleErrorStderr[2], "filepath: " + fx.path("other/O.hs"));
  // Each configured prefix is listed as a pair with its cradle, so the reader of the error can see
  // what was tried.
  EXPECT_TRUE(has(err.cradleErrorStderr, "(\"./gen\",None)")) << joined(err.cradleErrorStderr);
  // The ghc command of a multi cradle goes to its first branch with a ghc.
  EXPECT_TRUE(std::holds_alternative<CradleSuccess<std::string>>(
      getRuntimeGhcVersion(cradle, log.action())));
}

TEST(Cradle, StoppingARunKillsTheBiosProgram) {
  FixtureCopy fx("bios-fail");
  // Written before loadCradle, which reads the file. The command would run for 120 s, so a return
  // soon after the 200 ms pause comes from the stop request.
  std::ofstream(fx.path("hie.yaml")) << "cradle:\n  bios:\n    shell: \"sleep 120\"\n";
  auto cradle = loadCradle(fx.path("hie.yaml"));
  std::stop_source stop;
  // Declared after `stop`, so it is destroyed first: the jthread joins before the stop source it
  // refers to goes away.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // The empty braces pass a LogAction with no target, which a run has to accept; calling an empty
  // std::function would throw.
  const auto& err = failure(getCompilerOptions(fx.path("C.hs"), cradle, {}, stop.get_token()));
  ASSERT_FALSE(err.cradleErrorStderr.empty());
  // Only the last line is compared, so anything the command printed may come before it.
  EXPECT_EQ(err.cradleErrorStderr.back(), "the bios shell command was stopped");
}

TEST(Cradle, InvalidHieYamlFailsEveryRunWithItsError) {
  FixtureCopy fx("direct");
  std::ofstream(fx.path("hie.yaml")) << "cradle:\n  direkt:\n    arguments: []\n";
  RecordedLog log;
  // Loading does not fail on a bad file. The error is logged here and kept in the returned cradle,
  // whose runs then answer with it.
  auto cradle = loadCradle(fx.path("hie.yaml"), log.action());
  EXPECT_TRUE(log.contains(Severity::Error, "unknown cradle kind 'direkt'"));
  const auto& err = failure(getCompilerOptions(fx.path("src/A.hs"), cradle, {}));
  // The broken file is the sole dependency, so a caller that watches dependencies learns when the
  // configuration has been edited.
  EXPECT_EQ(err.cradleErrorDependencies, std::vector<std::string>{fx.path("hie.yaml")});
  ASSERT_EQ(err.cradleErrorStderr.size(), 1u);
  EXPECT_NE(
      err.cradleErrorStderr[0].find(fx.path("hie.yaml") + ":2:3: unknown cradle kind 'direkt'"),
      std::string::npos)
      << err.cradleErrorStderr[0];
  // The ghc side fails too, so no library directory is reported for a configuration that could not
  // be read.
  EXPECT_TRUE(std::holds_alternative<CradleFail>(getRuntimeGhcLibDir(cradle, {})));
}

// A package id the cradle returned is one of the installed GHC's own packages.
// The optimisation the options end with (GHC takes the last).
std::string optimisationOf(const std::vector<std::string>& options) {
  // Scans the whole list and keeps the latest match: -O0 followed by -O1 gives -O1. The result is
  // empty when no option starts with a capital -O; preprocessor flags such as -optP do not match.
  std::string last;
  for (const auto& o : options)
    if (o.rfind("-O", 0) == 0) last = o;
  return last;
}

// GHC's package database has one file per package, named after its id with ".conf" added. A failed
// ASSERT leaves only this helper, so the calling test goes on.
void expectInstalledPackage(const std::string& libdir, const std::optional<std::string>& id) {
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(fs::exists(fs::path(libdir) / "package.conf.d" / (*id + ".conf"))) << *id;
}

TEST(Cradle, CabalLibraryAndExecutableComponents) {
  FixtureCopy fx("cabal-pkg");
  RecordedLog log;
  auto cradle = loadCradle(fx.path("hie.yaml"));
  EXPECT_TRUE(isCabalCradle(cradle));
  auto libdir = success(getRuntimeGhcLibDir(cradle, log.action()));

  // A file of no listed component: the multi-cradle error, from a cabal cradle.
  std::ofstream(fx.path("Setup.hs")) << "main = pure ()\n";
  // Setup.hs lies directly in the root, outside the component directories, so the answer is an
  // error and not a guess at some component.
  const auto& none = failure(getCompilerOptions(fx.path("Setup.hs"), cradle, log.action()));
  ASSERT_FALSE(none.cradleErrorStderr.empty());
  EXPECT_EQ(none.cradleErrorStderr[0], "Multi Cradle: No prefixes matched");
  EXPECT_TRUE(has(none.cradleErrorStderr, "(\"./src\",Cabal {component = Just \"lib:pkg\"})"))
      << joined(none.cradleErrorStderr);

  const auto& lib = success(getCompilerOptions(fx.path("src/Lib.hs"), cradle, log.action()));
  EXPECT_EQ(lib.componentRoot, fx.root());
  // The id carries version details that depend on the installed GHC, so it is looked up by prefix
  // and then checked against that GHC's database.
  expectInstalledPackage(libdir, valueOf(lib.componentOptions, "-package-id", "base-"));
  expectInstalledPackage(libdir, valueOf(lib.componentOptions, "-package-id", "containers-"));
  EXPECT_FALSE(valueOf(lib.componentOptions, "-package-id", "text-")) << "the library has no text";
  // The cabal cradle leaves search directories relative to componentRoot, and a library module
  // appears under its module name, not its path.
  EXPECT_TRUE(has(lib.componentOptions, "-isrc"));
  EXPECT_TRUE(has(lib.componentOptions, "Lib"));
  EXPECT_FALSE(has(lib.componentOptions, "--interactive"));
  // cabal's repl says -O0; its build, which the check stands for, optimises.
  EXPECT_EQ(optimisationOf(lib.componentOptions), "-O1");
  EXPECT_TRUE(has(lib.componentDependencies, fx.path("pkg.cabal")));
  EXPECT_TRUE(has(lib.componentDependencies, fx.path("cabal.project")));

  const auto& exe = success(getCompilerOptions(fx.path("app/Main.hs"), cradle, log.action()));
  expectInstalledPackage(libdir, valueOf(exe.componentOptions, "-package-id", "text-"));
  // The executable depends on the library of its own package. That one is built in place and not
  // part of the installed GHC, so its id is compared directly instead of through
  // expectInstalledPackage.
  EXPECT_EQ(valueOf(exe.componentOptions, "-package-id", "pkg-"), "pkg-0.1.0.0-inplace");
  EXPECT_TRUE(has(exe.componentOptions, "-Wall"));
  EXPECT_TRUE(has(exe.componentOptions, "-iapp"));
  // Making targets absolute first lets the comparison hold whether the main file was given as a
  // relative or an absolute path.
  EXPECT_TRUE(
      has(makeTargetsAbsolute(exe.componentRoot, exe.componentOptions), fx.path("app/Main.hs")));
  EXPECT_TRUE(log.contains(Severity::Info, "v2-repl"));

  // Asking again must not make cabal reconfigure (and rebuild) the package.
  RecordedLog again;
  // The result is dropped, but success still records a failure if the run had one. The fresh log
  // keeps messages of the earlier runs out of the checks below, which look at Debug because tool
  // output is logged there.
  success(getCompilerOptions(fx.path("app/Main.hs"), cradle, again.action()));
  EXPECT_FALSE(again.contains(Severity::Debug, "configuration changed"));
  EXPECT_FALSE(again.contains(Severity::Debug, "Configuring library"));
}

TEST(Cradle, CabalWithoutComponentsFindsTheComponentOfTheFile) {
  FixtureCopy fx("cabal-pkg");
  // Replaces the fixture's component list, so the component has to be found from the file alone.
  // Having -iapp without -isrc shows that the executable was chosen and not the library.
  std::ofstream(fx.path("hie.yaml")) << "cradle:\n  cabal:\n";
  auto cradle = loadCradle(fx.path("hie.yaml"));
  const auto& exe = success(getCompilerOptions(fx.path("app/Main.hs"), cradle, {}));
  EXPECT_EQ(valueOf(exe.componentOptions, "-package-id", "pkg-"), "pkg-0.1.0.0-inplace");
  EXPECT_TRUE(has(exe.componentOptions, "-iapp"));
  EXPECT_FALSE(has(exe.componentOptions, "-isrc"));
}

TEST(Cradle, CabalProjectsCompilerAnswers) {
  FixtureCopy fx("cabal-pkg");
  // Both settings have to show in the answers: the compiler through the calls it notes, the
  // optimisation as -O0 where the default project gave -O1.
  std::ofstream(fx.path("cabal.project"))
      << "packages: .\nwith-compiler: tools/my-ghc\noptimization: False\n";
  fs::create_directories(fx.path("tools"));
  // A compiler of the project's own: ghc behind a script that notes each call.
  std::ofstream(fx.path("tools/my-ghc"))
      << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\nexec ghc \"$@\"\n";
  // A newly written file is not executable. The stream above was a temporary and is closed by now,
  // which matters because Linux refuses to execute a file that is still open for writing.
  fs::permissions(fx.path("tools/my-ghc"), fs::perms::owner_all);
  auto cradle = loadCradle(fx.path("hie.yaml"));
  auto libdir = success(getRuntimeGhcLibDir(cradle, {}));
  EXPECT_TRUE(fs::is_directory(fs::path(libdir) / "package.conf.d"));
  const auto& lib = success(getCompilerOptions(fx.path("src/Lib.hs"), cradle, {}));
  EXPECT_EQ(optimisationOf(lib.componentOptions), "-O0") << "the project's own optimisation";
  // Read only after both queries. The script appends its arguments to a file beside itself, so the
  // text holds the calls of both.
  std::ifstream calls(fx.path("tools/calls"));
  std::string text((std::istreambuf_iterator<char>(calls)), std::istreambuf_iterator<char>());
  // Finding the flag here shows that the library directory was asked of the project's compiler,
  // not of the ghc on the PATH directly.
  EXPECT_NE(text.find("--print-libdir"), std::string::npos) << text;
  EXPECT_NE(text.find("--numeric-version"), std::string::npos) << "cabal's version query: " << text;
}

TEST(Cradle, CabalSyntaxErrorNamesTheCabalFile) {
  FixtureCopy fx("cabal-broken");
  auto cradle = loadCradle(fx.path("hie.yaml"));
  const auto& err = failure(getCompilerOptions(fx.path("Lib.hs"), cradle, {}));
  EXPECT_NE(joined(err.cradleErrorStderr).find("broken.cabal:8:"), std::string::npos)
      << joined(err.cradleErrorStderr);
  // A failed run lists its dependencies too, so that an edit to one of these files can prompt
  // another try.
  EXPECT_TRUE(has(err.cradleErrorDependencies, fx.path("broken.cabal")));
  EXPECT_TRUE(has(err.cradleErrorDependencies, fx.path("cabal.project")));
  EXPECT_NE(err.cradleErrorExitCode, 0);
}

TEST(Cradle, StackLibraryComponent) {
  // GTEST_SKIP returns from the test, so nothing below runs without stack, and the result is
  // reported as skipped.
  if (!findExecutable("stack")) GTEST_SKIP() << "stack is not installed";
  FixtureCopy fx("cabal-pkg");
  // This resolver names a bare compiler, so dependencies come from GHC's own packages.
  // useOfflineTools turns off installing a GHC, so a fitting one must already be present.
  std::ofstream(fx.path("stack.yaml")) << "resolver: ghc-9.0.2\npackages: [.]\n";
  std::ofstream(fx.path("hie.yaml")) << "cradle:\n  stack:\n    component: \"pkg:lib\"\n";
  RecordedLog log;
  auto cradle = loadCradle(fx.path("hie.yaml"));
  EXPECT_TRUE(isStackCradle(cradle));
  const auto& opts = success(getCompilerOptions(fx.path("src/Lib.hs"), cradle, log.action()));
  EXPECT_EQ(opts.componentRoot, fx.root());
  // Here the flag and the id form one word joined by "=", which valueOf cannot find because it
  // expects two separate words.
  auto containers =
      std::find_if(opts.componentOptions.begin(), opts.componentOptions.end(),
                   [](const std::string& f) { return f.rfind("-package-id=containers-", 0) == 0; });
  // Has to stop the test, since the iterator is dereferenced next.
  ASSERT_NE(containers, opts.componentOptions.end());
  expectInstalledPackage(success(getRuntimeGhcLibDir(cradle, log.action())),
                         containers->substr(std::string("-package-id=").size()));
  // Unlike the cabal cradle's -isrc, the search directory is already absolute here.
  EXPECT_TRUE(has(opts.componentOptions, "-i" + fx.path("src")));
  // The flag names a start-up script for the interactive session; none may be left among the
  // options.
  EXPECT_FALSE(std::any_of(opts.componentOptions.begin(), opts.componentOptions.end(),
                           [](const std::string& f) { return f.rfind("-ghci-script", 0) == 0; }));
  EXPECT_TRUE(has(opts.componentDependencies, fx.path("stack.yaml")));
  EXPECT_TRUE(has(opts.componentDependencies, fx.path("pkg.cabal")));
}

} // namespace
} // namespace hiebios
