// Command lines parsed with the installed GHC's flag names, rendered back,
// fingerprinted and edited; an edited command line compiled by GHC.
#include "DriverTestSupport.hpp"
#include "ghc/DynFlags.hpp"
#include "ghc/ProcessGhc.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace ghc {
namespace {

using test::installedGhc;

// Parses command lines into DynFlags, checks the parts, and then checks that render, fingerprint
// and the editing methods agree with them. The probe supplies the names and version of the
// installed compiler, since these decide whether a word is a known flag and which extensions start
// out on. Where a claim is about GHC's own behaviour, the rendered flags are passed to a real run
// and its messages or output files are examined.
TEST(DriverDynFlags, ParsesIntoPartsAndRendersBack) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  // The list mixes joined arguments such as -optP-DX with separate ones such as -package-db /db,
  // and ends with words the parser does not know.
  std::vector<std::string> argv = {"-XHaskell2010",
                                   "-XCPP",
                                   "-XNoImplicitPrelude",
                                   "-Wall",
                                   "-Wno-tabs",
                                   "-fwarn-tabs",
                                   "-fdefer-type-errors",
                                   "-fmax-errors=3",
                                   "-O2",
                                   "-isrc:lib",
                                   "-i",
                                   "-itest",
                                   "-package-db",
                                   "/db",
                                   "-no-user-package-db",
                                   "-hide-all-packages",
                                   "-package",
                                   "containers",
                                   "-this-unit-id",
                                   "main",
                                   "-outputdir",
                                   "/out",
                                   "-hiedir",
                                   "/hie",
                                   "-optP-DX",
                                   "-DDEBUG",
                                   "-Iinclude",
                                   "-o",
                                   "a.out",
                                   "-XNotAnExtension",
                                   "-fnot-a-flag",
                                   "-threaded"};
  DynFlags f = DynFlags::parse(argv, *probe);
  EXPECT_EQ(f.language, "Haskell2010");
  EXPECT_EQ(f.extensions, (std::vector<std::string>{"CPP", "NoImplicitPrelude"}));
  // The old -fwarn- spelling counts as a warning flag too. The order must be kept, because a later
  // flag overrides an earlier one: tabs is switched off and then on again.
  EXPECT_EQ(f.warningFlags, (std::vector<std::string>{"-Wall", "-Wno-tabs", "-fwarn-tabs"}));
  EXPECT_EQ(f.generalFlags,
            (std::vector<std::string>{"-fdefer-type-errors", "-fmax-errors=3", "-O2"}));
  // A bare -i empties the search path, so src and lib from the flag before it are gone and only
  // test remains. The fact is stored separately, because the list alone can't tell a cleared path
  // from an extended one.
  EXPECT_TRUE(f.importPathsCleared);
  EXPECT_EQ(f.importPaths, std::vector<std::string>{"test"});
  EXPECT_EQ(f.packageDbs, (std::vector<PackageDbFlag>{{PackageDbFlag::Kind::Path, "/db"},
                                                      {PackageDbFlag::Kind::NoUser, ""}}));
  EXPECT_EQ(f.packageFlags, (std::vector<PackageFlag>{{PackageFlag::Kind::HideAllPackages, ""},
                                                      {PackageFlag::Kind::Package, "containers"}}));
  EXPECT_EQ(f.thisUnitId, "main");
  // -outputdir sets the interface, object and HIE directories together, and -hiedir then replaces
  // the last of them.
  EXPECT_EQ(f.hiDir, "/out");
  EXPECT_EQ(f.objectDir, "/out");
  EXPECT_EQ(f.hieDir, "/hie"); // the later flag wins
  EXPECT_EQ(f.optP, std::vector<std::string>{"-DX"});
  EXPECT_EQ(f.preprocessorFlags, (std::vector<std::string>{"-DDEBUG", "-Iinclude"}));
  // Unknown words are kept in order instead of being dropped or refused. The argument of -o stays
  // behind its flag, so a.out is not mistaken for something else.
  EXPECT_EQ(f.other, (std::vector<std::string>{"-o", "a.out", "-XNotAnExtension", "-fnot-a-flag",
                                               "-threaded"}));
  EXPECT_TRUE(f.extensionOn("CPP"));
  // The question is about the setting in force, so it takes the positive name although the list
  // holds NoImplicitPrelude.
  EXPECT_FALSE(f.extensionOn("ImplicitPrelude"));
  EXPECT_TRUE(f.generalFlagOn("defer-type-errors"));
  // Rendering is stable: parsing the rendering gives the same value.
  EXPECT_EQ(DynFlags::parse(f.render(), *probe), f);
  // Equal values must give equal fingerprints, whatever the spelling of the command line they came
  // from.
  EXPECT_EQ(DynFlags::parse(f.render(), *probe).fingerprint(), f.fingerprint());
}

TEST(DriverDynFlags, PreprocessorFlagsWithTheirArgumentAsTheNextWord) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  // Each of the three flags takes exactly one following word. Taking none would leave -DY as a
  // stray flag, and taking two would swallow the next flag. -Wall at the end shows that the count
  // came out right.
  DynFlags f =
      DynFlags::parse({"-optP", "-DY", "-pgmF", "/bin/pp", "-optF", "--x", "-Wall"}, *probe);
  EXPECT_EQ(f.optP, std::vector<std::string>{"-DY"});
  // For -pgmF and -optF the flag and its argument are stored as two words, whereas optP holds the
  // bare argument.
  EXPECT_EQ(f.preprocessorFlags, (std::vector<std::string>{"-pgmF", "/bin/pp", "-optF", "--x"}));
  EXPECT_EQ(f.warningFlags, std::vector<std::string>{"-Wall"});
  EXPECT_EQ(DynFlags::parse(f.render(), *probe), f);
  // One list answers for the parser and for the component loader.
  for (const char* flag : {"-o", "-hidir", "-outputdir", "-package", "-package-db", "-optP"})
    EXPECT_TRUE(takesSeparateArgument(flag)) << flag;
  // A joined form already carries its argument. Asking for another word here would make the caller
  // swallow an unrelated flag: -optP takes the next word, -optP-DX does not.
  for (const char* flag : {"-Wall", "-isrc", "-optP-DX", "-XCPP", "-threaded"})
    EXPECT_FALSE(takesSeparateArgument(flag)) << flag;
}

TEST(DriverDynFlags, ExtensionsInForceFollowGhcsTables) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  // The committed tables are the installed GHC's.
  ProcessSpec spec;
  // GHC evaluates the fixture's main, which prints the compiler's own table. -package ghc makes
  // the compiler's library importable, as it is hidden by default.
  spec.argv = {probe->executable.string(),
               "-package",
               "ghc",
               "-e",
               "main",
               test::fixture("ExtensionTable.hs").string()};
  ProcessResult r = runProcess(spec, {});
  ASSERT_TRUE(r.exitedWith(0)) << r.stderrBytes;
  std::string expected;
  // Each fact has two or three parts, and the third is printed only when present. The whole text
  // is compared, so the order of the rows counts as well.
  for (const auto& f : extensionFacts(probe->version)) {
    expected += std::string(f[0]) + " " + std::string(f[1]);
    if (!f[2].empty()) expected += " " + std::string(f[2]);
    expected += "\n";
  }
  EXPECT_EQ(r.stdoutBytes, expected);

  auto on = [&](std::vector<std::string> argv, const char* ext) {
    return DynFlags::parse(argv, *probe).extensionOn(ext);
  };
  EXPECT_TRUE(on({}, "ImplicitPrelude"));
  // No language named: 9.0's default set, GHC2021 from 9.2 on.
  const bool ghc2021 = probe->supportsExtension("GHC2021");
  EXPECT_EQ(on({}, "NondecreasingIndentation"), !ghc2021);
  EXPECT_EQ(on({}, "ScopedTypeVariables"), ghc2021);
  // Naming a language replaces the default set as a whole, so this holds for both kinds of
  // compiler.
  EXPECT_FALSE(on({"-XHaskell2010"}, "ScopedTypeVariables"));
  EXPECT_TRUE(on({"-XHaskell98"}, "NondecreasingIndentation"));
  EXPECT_FALSE(on({"-XHaskell2010"}, "NondecreasingIndentation"));
  if (ghc2021) {
    // The later language wins over the earlier one and brings its own set.
    EXPECT_TRUE(on({"-XHaskell2010", "-XGHC2021"}, "ScopedTypeVariables"));
    EXPECT_EQ(DynFlags::parse({"-XGHC2021"}, *probe).language, "GHC2021");
  }
  // RebindableSyntax implies NoImplicitPrelude. Flags apply from left to right, so an explicit
  // ImplicitPrelude after it switches the import on again.
  EXPECT_FALSE(on({"-XRebindableSyntax"}, "ImplicitPrelude"));
  EXPECT_TRUE(on({"-XRebindableSyntax", "-XImplicitPrelude"}, "ImplicitPrelude"));
  EXPECT_TRUE(on({"-XTypeFamilies"}, "MonoLocalBinds"));
  // Switching off does not switch off what it implied.
  EXPECT_TRUE(on({"-XGADTs", "-XNoGADTs"}, "GADTSyntax"));
  EXPECT_TRUE(on({"-cpp"}, "CPP"));
  EXPECT_FALSE(on({"-XCPP", "-XNoCPP"}, "CPP"));
  DynFlags f = DynFlags::parse({"-XHaskell98", "-XNoNondecreasingIndentation"}, *probe);
  EXPECT_FALSE(f.extensionOn("NondecreasingIndentation"));
  // The opposite entry is replaced, not followed by a second one: the list ends with one element
  // and without NoNondecreasingIndentation.
  f.setExtension("NondecreasingIndentation", true);
  EXPECT_EQ(f.extensions, std::vector<std::string>{"NondecreasingIndentation"});
}

TEST(DriverDynFlags, FingerprintSeparatesArguments) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  // Joined together, both command lines are the same characters, -optP-a-optP-b. A fingerprint
  // over the plain concatenation could not tell two arguments from one, so the boundaries must
  // enter it.
  DynFlags a = DynFlags::parse({"-optP-a", "-optP-b"}, *probe);
  DynFlags b = DynFlags::parse({"-optP-a-optP-b"}, *probe);
  EXPECT_NE(a.render(), b.render());
  EXPECT_NE(a.fingerprint(), b.fingerprint());
  EXPECT_EQ(a.fingerprint().size(), 40u);
  DynFlags c = a;
  // The new option goes in front of the existing ones, so options already given by the user come
  // later on the command line.
  c.addOptP("-c");
  EXPECT_EQ(c.optP, (std::vector<std::string>{"-c", "-a", "-b"}));
  EXPECT_NE(c.fingerprint(), a.fingerprint());
}

TEST(DriverDynFlags, EditsTakeEffectInGhc) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  test::ScratchDir out;
  // There are two ways to make the warning fatal here, the general flag and the one for a single
  // warning. Both must go for the edit to have an effect.
  DynFlags f = DynFlags::parse({"-Wall", "-Werror", "-Werror=unused-matches", "-fno-code"}, *probe);
  EXPECT_TRUE(f.warningsAreErrors());
  // The flags pass through render, so the run tests what GHC makes of the edited value and not
  // just the value itself.
  auto run = [&](const DynFlags& flags) {
    ProcessSpec spec;
    spec.argv = {probe->executable.string(), "-c", "-ddump-json", "-outputdir",
                 out.path().string()};
    for (auto& a : flags.render())
      spec.argv.push_back(a);
    spec.argv.push_back(test::fixture("WerrorWarning.hs").string());
    return runGhc(spec, {});
  };
  GhcRun strict = run(f);
  ASSERT_EQ(strict.messages.size(), 1u);
  EXPECT_EQ(strict.messages[0].severity, Severity::Error);

  f.disableWarningsAsErrors();
  EXPECT_FALSE(f.warningsAreErrors());
  GhcRun lenient = run(f);
  EXPECT_TRUE(lenient.succeeded());
  // The warning must remain and only lose its severity. An edit that silenced it would also let
  // the run succeed, hence the check on the count.
  ASSERT_EQ(lenient.messages.size(), 1u);
  EXPECT_EQ(lenient.messages[0].severity, Severity::Warning);
  EXPECT_EQ(lenient.messages[0].code(), "-Wunused-matches");
}

TEST(DriverDynFlags, TypedHolesAndHieEditsTakeEffectInGhc) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  test::ScratchDir out;
  // The starting flags work against the edit on purpose: a limit of two fits, types shown with
  // each fit, and HIE output requested.
  DynFlags f = DynFlags::parse({"-fmax-valid-hole-fits=2", "-fsort-by-size-hole-fits",
                                "-fshow-type-of-hole-fits", "-fwrite-ide-info"},
                               *probe);
  f.setUpTypedHoles();
  f.dontWriteHieFiles();
  f.hieDir = out.path().string();
  DynFlags twice = f;
  // Applying the edit again must add nothing, so callers need not remember whether it was done.
  twice.setUpTypedHoles();
  EXPECT_EQ(twice.render(), f.render());
  // The sorting choice survives, while the display of types is switched off because fits are
  // wanted as bare names.
  EXPECT_TRUE(f.generalFlagOn("sort-by-size-hole-fits"));
  EXPECT_FALSE(f.generalFlagOn("show-type-of-hole-fits"));

  ProcessSpec spec;
  spec.argv = {probe->executable.string(), "-c", "-fno-code", "-ddump-json", "-outputdir",
               out.path().string()};
  for (auto& a : f.render())
    spec.argv.push_back(a);
  spec.argv.push_back(test::fixture("Hole.hs").string());
  GhcRun run = runGhc(spec, {});
  ASSERT_EQ(run.messages.size(), 1u);
  const std::string& doc = run.messages[0].text;
  std::size_t fits = doc.find("Valid hole fits include\n");
  std::size_t refinements = doc.find("Valid refinement hole fits include\n");
  // Both headings must be found before the text between them is cut out: substr throws when its
  // start is npos.
  ASSERT_NE(fits, std::string::npos) << doc;
  ASSERT_NE(refinements, std::string::npos) << doc;
  // The cut holds the heading and the fits below it. Two fits on a line each would give three
  // newlines with the heading, so a count above 3 means that the old limit no longer applies.
  std::string fitLines = doc.substr(fits, refinements - fits);
  // More than the two fits the original bound allowed, each a bare name.
  EXPECT_GT(std::count(fitLines.begin(), fitLines.end(), '\n'), 3) << fitLines;
  EXPECT_EQ(fitLines.find(" :: "), std::string::npos) << fitLines;
  EXPECT_EQ(fitLines.find("imported from"), std::string::npos) << fitLines;
  // The HIE directory was set to this very place, so a file written in spite of the edit would be
  // found here.
  for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
    EXPECT_NE(e.path().extension(), ".hie") << e.path();
}

} // namespace
} // namespace ghc
