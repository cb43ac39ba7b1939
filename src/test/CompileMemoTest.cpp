// Reuse of finished compiles with the installed GHC: a compile whose text,
// settings and home interfaces are as they were is replayed (same
// diagnostics, outputs left in place), and any change of those runs GHC.
#include "Ruvudizaraz/ODU/Core/Compile/CompileMemo.hpp"

#include "CompileTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;
using test::Project;

// A rerun publishes fresh files by rename: a new inode.
ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

struct Shown {
  std::string file, message, code;
  unsigned line = 0, character = 0;
  int severity = 0;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::vector<Shown> shownOf(const std::vector<Types::FileDiagnostic>& ds) {
  std::vector<Shown> out;
  for (const auto& d : test::shown(ds)) {
    std::string code;
    if (d.diagnostic.code)
      if (const auto* s = std::get_if<std::string>(&*d.diagnostic.code)) code = *s;
    out.push_back(
        {d.file.path, d.diagnostic.message, code, d.diagnostic.range.start.line,
         d.diagnostic.range.start.character,
         static_cast<int>(d.diagnostic.severity.value_or(lsp::DiagnosticSeverity::Hint))});
  }
  return out;
}

TEST(CompileMemo, UnchangedInputsReplayTheCompileAndChangedOnesRunIt) {
  GHC::test::ScratchDir src;
  const fs::path a = src / "A.hs", b = src / "B.hs";
  GHC::test::writeFile(a, "module A (a) where\n\n-- a comment\na :: Int\na = 1\n");
  const std::string bText = "module B where\n\nimport A\nimport Data.List (sort)\n\n"
                            "b :: Int\nb = a\n\nc :: Int\nc = 'x'\n";
  GHC::test::writeFile(b, bText);
  Project p({"-Wunused-imports", "-i" + src.path().string()});
  ASSERT_TRUE(p.typecheck(a, true).second);

  auto [first, r1] = p.typecheck(b, true);
  ASSERT_TRUE(r1);
  const fs::path hi = *r1->tmrTypechecked.get()->hiFile;
  const auto firstShown = shownOf(first);
  ASSERT_EQ(firstShown.size(), 2u) << "the unused import and the deferred type error";
  const ino_t published = inodeOf(hi);

  // The same text, settings and imports: GHC does not run, and what it said
  // is said again.
  auto [again, r2] = p.typecheck(b, true);
  ASSERT_TRUE(r2 && r2->tmrTypechecked.get()->iface);
  EXPECT_TRUE(r2->tmrDeferredError);
  EXPECT_EQ(shownOf(again), firstShown);
  EXPECT_EQ(inodeOf(hi), published);

  // Editor text: compiled from a copy, replayed with spans on the real file.
  const std::string edited = "\n" + bText;
  auto [e1, er1] = p.typecheck(b, true, edited);
  ASSERT_TRUE(er1);
  const ino_t editedHi = inodeOf(hi);
  EXPECT_NE(editedHi, published);
  auto [e2, er2] = p.typecheck(b, true, edited);
  ASSERT_TRUE(er2);
  EXPECT_EQ(inodeOf(hi), editedHi);
  EXPECT_EQ(shownOf(e2), shownOf(e1));
  for (const auto& d : shownOf(e2))
    EXPECT_EQ(d.file, b.string());
  EXPECT_EQ(shownOf(e2)[0].line, firstShown[0].line + 1);

  // Other settings: no deferral turns the type error into a failed compile.
  EXPECT_FALSE(p.typecheck(b, false).second);

  // Back on disk: compiled once more, then replayed.
  ASSERT_TRUE(p.typecheck(b, true).second);
  const ino_t onDisk = inodeOf(hi);
  ASSERT_TRUE(p.typecheck(b, true).second);
  EXPECT_EQ(inodeOf(hi), onDisk);

  // A comment in A leaves its interface's hash: B is still replayed.
  GHC::test::writeFile(a, "module A (a) where\n\n-- another comment\na :: Int\na = 1\n");
  ASSERT_TRUE(p.typecheck(a, true).second);
  ASSERT_TRUE(p.typecheck(b, true).second);
  EXPECT_EQ(inodeOf(hi), onDisk);

  // A new type for A's export: B is compiled again and says so.
  GHC::test::writeFile(a, "module A (a) where\n\na :: Bool\na = True\n");
  ASSERT_TRUE(p.typecheck(a, true).second);
  auto [changed, r3] = p.typecheck(b, true);
  ASSERT_TRUE(r3);
  EXPECT_NE(inodeOf(hi), onDisk);
  EXPECT_EQ(shownOf(changed).size(), 3u) << "b = a is now a type error too";
}

// A failed compile is remembered like a finished one: replayed with the
// same errors while its inputs hold (a type error, and a parse error in
// editor text), run again when an interface it read changes.
TEST(CompileMemo, FailedCompilesReplayWhileTheirInputsHold) {
  GHC::test::ScratchDir src;
  const fs::path a = src / "A.hs", c = src / "C.hs";
  GHC::test::writeFile(a, "module A (a) where\n\na :: Int\na = 1\n");
  GHC::test::writeFile(c, "module C (c) where\n\nimport A (a)\n\nc :: Bool\nc = a\n");
  Project p({"-i" + src.path().string()});
  ASSERT_TRUE(p.typecheck(a, true).second);
  std::vector<std::string> explained;
  CompileOptions helpers;
  helpers.explain = [&](const std::string& why) { explained.push_back(why); };
  // Fails, then fails again without running GHC, saying the same.
  auto failsTwice = [&](const std::optional<std::string>& text) {
    explained.clear();
    auto [first, r1] = p.typecheck(c, false, text, helpers);
    ASSERT_FALSE(r1);
    const auto firstShown = shownOf(first);
    ASSERT_EQ(firstShown.size(), 1u);
    EXPECT_EQ(firstShown[0].severity, static_cast<int>(lsp::DiagnosticSeverity::Error));
    EXPECT_EQ(firstShown[0].file, c.string());
    ASSERT_EQ(explained.size(), 1u);
    auto [again, r2] = p.typecheck(c, false, text, helpers);
    EXPECT_FALSE(r2);
    EXPECT_EQ(explained.size(), 1u) << explained.back();
    EXPECT_EQ(shownOf(again), firstShown);
  };
  failsTwice(std::nullopt);
  // A's export becomes a Bool: C compiles.
  GHC::test::writeFile(a, "module A (a) where\n\na :: Bool\na = True\n");
  ASSERT_TRUE(p.typecheck(a, true).second);
  explained.clear();
  auto [fixed, r3] = p.typecheck(c, false, std::nullopt, helpers);
  ASSERT_TRUE(r3);
  EXPECT_TRUE(shownOf(fixed).empty());
  ASSERT_EQ(explained.size(), 1u);
  EXPECT_NE(explained[0].find("not replayed: a home interface its imports reach changed"),
            std::string::npos)
      << explained[0];
  // Editor text that does not parse: its copy's path differs per compile.
  failsTwice("module C where\nc = (\n");
}

// What cabal passes every module (-I, -D, -optP-include) does not stop a
// memo, nor a package registered in a file named by name and version (as
// Debian installs them: haddock-library, which setup installs); a CPP
// module's memo holds while what it includes says the same, and a header
// edit that changes the preprocessed text runs GHC again.
TEST(CompileMemo, PreprocessorFlagsPackagesAndIncludedHeaders) {
  GHC::test::ScratchDir src;
  const fs::path plain = src / "Plain.hs", cpp = src / "Cpp.hs", header = src / "inc" / "h.h";
  fs::create_directories(header.parent_path());
  GHC::test::writeFile(header, "#define ANSWER 1\n");
  GHC::test::writeFile(src / "inc" / "macros.h", "#define FROM_CABAL 1\n");
  GHC::test::writeFile(plain, "module Plain (p) where\n\nimport Documentation.Haddock.Types "
                              "(Version)\n\np :: Version\np = [1]\n");
  GHC::test::writeFile(cpp, "{-# LANGUAGE CPP #-}\nmodule Cpp (c) where\n#include \"h.h\"\n\n"
                            "c :: Int\n#if ANSWER == 1\nc = 'x'\n#else\nc = 2\n#endif\n");
  Project p({"-package", "haddock-library", "-i" + src.path().string(),
             "-I" + (src / "inc").string(), "-DFLAG=1", "-optP-include",
             "-optP" + (src / "inc" / "macros.h").string()});
  // Each compile that runs GHC says why it was not replayed.
  std::vector<std::string> explained;
  CompileOptions helpers;
  helpers.explain = [&](const std::string& why) { explained.push_back(why); };
  for (const fs::path& f : {plain, cpp}) {
    explained.clear();
    auto [first, r1] = p.typecheck(f, true, std::nullopt, helpers);
    ASSERT_TRUE(r1) << f;
    ASSERT_EQ(explained.size(), 1u) << f;
    EXPECT_NE(explained[0].find("not replayed: no memo of an earlier compile"), std::string::npos)
        << explained[0];
    const fs::path hi = *r1->tmrTypechecked.get()->hiFile;
    const ino_t published = inodeOf(hi);
    auto [again, r2] = p.typecheck(f, true, std::nullopt, helpers);
    ASSERT_TRUE(r2) << f;
    EXPECT_EQ(inodeOf(hi), published) << f << " was compiled again";
    EXPECT_EQ(explained.size(), 1u) << explained.back();
    EXPECT_EQ(shownOf(again), shownOf(first)) << f;
  }
  auto [before, r3] = p.typecheck(cpp, true);
  ASSERT_TRUE(r3);
  ASSERT_EQ(shownOf(before).size(), 1u) << "c = 'x' is a type error";
  // The same text, another header: the other branch, no error.
  GHC::test::writeFile(header, "#define ANSWER 2\n");
  explained.clear();
  auto [after, r4] = p.typecheck(cpp, true, std::nullopt, helpers);
  ASSERT_TRUE(r4);
  EXPECT_TRUE(shownOf(after).empty());
  ASSERT_EQ(explained.size(), 1u);
  EXPECT_NE(explained[0].find("Cpp (" + cpp.string() + "): not replayed: Source file changed"),
            std::string::npos)
      << explained[0];
}

// GHC writes its header of package version macros afresh on every run, under
// a temporary folder of its own (a worker's is its private one): the memo's
// key must not change with its name, but must with any other header's.
TEST(CompileMemo, GhcsOwnMacroHeaderNeverChangesTheKey) {
  const std::string text = "{-# LANGUAGE CPP #-}\nmodule M where\n";
  const auto settings = ghc::DynFlags::parse({"-XCPP"}, *GHC::test::installedGhc());
  auto preprocessed = [](const std::string& header) {
    return "# 1 \"M.hs\"\n# 1 \"<command-line>\"\n# 1 \"" + header +
           "\" 1\n# 1 \"M.hs\"\nmodule M where\n";
  };
  const std::string plain = preprocessed("/tmp/ghc22780_0/ghc_2.h");
  const auto key = memoText(text, settings, &plain);
  ASSERT_TRUE(key);
  for (const std::string header :
       {"/tmp/ghc1_0/ghc_2.h", "/tmp/tessel-worker-zmlVaR/ghc21614_6/ghc_8.h",
        "/var/tmp/other/ghc5_12/ghc_104.h"}) {
    const std::string other = preprocessed(header);
    EXPECT_EQ(memoText(text, settings, &other), key) << header;
  }
  for (const std::string header :
       {"/tmp/ghc22780_0/macros.h", "inc/ghc_2.h", "/tmp/ghcx_0/ghc_2.h", "/tmp/ghc1_0/ghc_.h"}) {
    const std::string other = preprocessed(header);
    EXPECT_NE(memoText(text, settings, &other), key) << header;
  }
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
