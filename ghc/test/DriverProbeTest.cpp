// Probing the installed GHC (and broken stand-ins), the --info reader, and
// the committed warning-flag table against the installed GHC's own table.
#include "DriverTestSupport.hpp"
#include "ghc/Compilers.hpp"
#include "ghc/Diagnostics.hpp"
#include "ghc/Process.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace ghc {
namespace {

using test::fixture;

TEST(DriverProbe, InstalledGhcAnswers) {
  ProbeCache cache;
  auto p = cache.probe("ghc");
  ASSERT_TRUE(p) << p.error().message;
  const GhcProbe& g = *p.value();
  EXPECT_TRUE(g.executable.is_absolute());
  EXPECT_TRUE(supportedCompiler(g.version)) << g.version;
  EXPECT_TRUE(std::filesystem::is_directory(g.libdir));
  EXPECT_TRUE(std::filesystem::is_directory(g.globalPackageDb()));
  EXPECT_EQ(g.infoValue("Project version"), g.version);
  EXPECT_EQ(g.infoValue("LibDir"), g.libdir.string());
  EXPECT_TRUE(g.supportsExtension("CPP"));
  EXPECT_TRUE(g.supportsExtension("NoImplicitPrelude"));
  EXPECT_FALSE(g.supportsExtension("NotAnExtension"));
  EXPECT_TRUE(g.hasOption("-fdefer-type-errors"));
  EXPECT_TRUE(g.hasOption("-package-db"));
  EXPECT_FALSE(checkVersion(g, g.version));
  auto wrong = checkVersion(g, "9.4.8");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->executable, g.executable.string());
  EXPECT_NE(wrong->message.find(g.version), std::string::npos);
  // Cached: the same probe for the same executable, by name or path.
  auto again = cache.probe(g.executable.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().get(), p.value().get());
}

TEST(DriverProbe, MissingOrBrokenCompilerIsAnError) {
  ProbeCache cache;
  auto missing = cache.probe("/nonexistent/ghc-9.0.2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().executable, "/nonexistent/ghc-9.0.2");
  auto unnamed = cache.probe("tessel-no-such-ghc");
  ASSERT_FALSE(unnamed);
  EXPECT_NE(unnamed.error().message.find("tessel-no-such-ghc"), std::string::npos);

  for (const char* fake : {"fake-ghc-garbage", "fake-ghc-segv"}) {
    auto broken = cache.probe(fixture(fake).string());
    ASSERT_FALSE(broken) << fake;
    EXPECT_EQ(broken.error().executable, fixture(fake).string());
    EXPECT_FALSE(broken.error().message.empty());
  }
}

// A later process reads the kept answers instead of asking again, until the
// program it names changes; a damaged store is asked around.
TEST(DriverProbe, AnswersKeptOnDiskWhileTheCompilerIsUnchanged) {
  test::ScratchDir dir;
  auto real = findProgram("ghc");
  ASSERT_TRUE(real);
  // A stand-in that counts its starts and hands over to the real compiler.
  const auto wrapper = dir.path() / "ghc";
  const auto starts = dir.path() / "starts";
  auto writeWrapper = [&](const std::string& extra) {
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << extra << "echo >> '" << starts.string() << "'\nexec '" << *real
                           << "' \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  };
  auto startCount = [&] {
    std::ifstream in(starts);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  writeWrapper("");
  const auto store = dir.path() / "store";

  auto first = ProbeCache(store).probe(wrapper.string());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(startCount(), 5);
  auto kept = ProbeCache(store).probe(wrapper.string());
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(startCount(), 5);
  const GhcProbe& a = *first.value();
  const GhcProbe& b = *kept.value();
  EXPECT_EQ(b.executable, a.executable);
  EXPECT_EQ(b.version, a.version);
  EXPECT_EQ(b.libdir, a.libdir);
  EXPECT_EQ(b.info, a.info);
  EXPECT_EQ(b.extensions, a.extensions);
  EXPECT_EQ(b.options, a.options);
  EXPECT_TRUE(b.supportsExtension("CPP"));
  EXPECT_TRUE(b.hasOption("-package-db"));
  ASSERT_TRUE(b.packageDatabases);

  // A changed program (size and time) is asked again.
  writeWrapper("# changed\n");
  ASSERT_TRUE(ProbeCache(store).probe(wrapper.string()));
  EXPECT_EQ(startCount(), 10);
  // So is one whose kept answers are damaged.
  for (const auto& f : std::filesystem::directory_iterator(store))
    std::ofstream(f.path(), std::ios::trunc) << "{\"program\": 7";
  auto again = ProbeCache(store).probe(wrapper.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(startCount(), 15);
  EXPECT_EQ(again.value()->options, a.options);
  ASSERT_TRUE(ProbeCache(store).probe(wrapper.string()));
  EXPECT_EQ(startCount(), 15);
}

TEST(DriverProbe, InfoIsAHaskellListOfPairs) {
  auto info = parseInfo(" [(\"a b\",\"c\\\"d\")\n ,(\"e\",\"\\233\\\\\")]\n");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (std::vector<std::pair<std::string, std::string>>{{"a b", "c\"d"},
                                                                     {"e", "\xC3\xA9\\"}}));
  EXPECT_TRUE(parseInfo("[]"));
  EXPECT_FALSE(parseInfo("[(\"a\",\"b\""));
  EXPECT_FALSE(parseInfo("Usage: ghc"));
}

TEST(DriverProbe, WarningFlagTableMatchesInstalledGhc) {
  auto probe = test::installedGhc();
  ASSERT_TRUE(probe);
  ProcessSpec spec;
  spec.argv = {probe->executable.string(),
               "-package",
               "ghc",
               "-e",
               "main",
               fixture("WarningFlagTable.hs").string()};
  ProcessResult r = runProcess(spec, {});
  ASSERT_TRUE(r.exitedWith(0)) << r.stderrBytes;
  // The table of the installed compiler's version is its own.
  std::string expected;
  for (auto [ctor, name] : warningFlagTable(probe->version))
    expected += std::string(ctor) + " " + std::string(name) + "\n";
  ASSERT_FALSE(expected.empty()) << probe->version;
  EXPECT_EQ(r.stdoutBytes, expected);
  // Every spelling is a flag the installed GHC accepts.
  for (auto [ctor, name] : warningFlagTable(probe->version))
    EXPECT_TRUE(probe->hasOption("-W" + std::string(name))) << name;
}

} // namespace
} // namespace ghc
