// Files around a compile: the output paths GHC really writes, compared with
// the computed module locations, and editor copies whose spans name the real
// file.
#include "DriverTestSupport.hpp"
#include "ghc/EditorCopy.hpp"
#include "ghc/ModLocation.hpp"
#include "ghc/ProcessGhc.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace ghc {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::installedGhc;

// Runs GHC in a scratch directory and compares the files it leaves, and the spans it reports, with
// what homeModLocation and EditorCopy promise. compileIn starts the compiler in a given directory
// and returns its decoded messages, and filesUnder then collects what was written. An editor copy
// owns its temporary directory, so compiling and reading the result must happen while the copy is
// alive.
GhcRun compileIn(const fs::path& dir, const std::vector<std::string>& flags, const fs::path& src) {
  ProcessSpec spec;
  spec.argv = {installedGhc()->executable.string(), "-c", "-ddump-json"};
  spec.argv.insert(spec.argv.end(), flags.begin(), flags.end());
  spec.argv.push_back(src.string());
  spec.workingDirectory = dir;
  return runGhc(spec, {});
}

// The result is a set because directory iteration has no fixed order. The exception leaves out the
// source file, which GHC did not write.
std::set<fs::path> filesUnder(const fs::path& root, const fs::path& except = {}) {
  std::set<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path() != except) out.insert(e.path());
  return out;
}

TEST(DriverFiles, ComputedLocationsAreWhereGhcWrites) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  // The flags must alternate between a flag and its value, since the loop below walks them in
  // pairs.
  struct Case {
    const char* name;
    std::vector<std::string> dirFlags; // relative to the scratch directory
    const char* module;
    const char* source; // fixture, copied to the scratch directory
  };
  const Case cases[] = {
      {"output dirs",
       {"-hidir", "h", "-odir", "o", "-hiedir", "e"},
       "Foo.Bar",
       "Nested/Foo/Bar.hs"},
      {"next to the source", {}, "Foo.Bar", "Nested/Foo/Bar.hs"},
      {"suffixes",
       {"-hisuf", "ihi", "-osuf", "oo", "-hiesuf", "hh"},
       "Foo.Bar",
       "Nested/Foo/Bar.hs"},
      {"boot module", {"-outputdir", "out"}, "Boot", "Boot.hs-boot"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    // Only the file name is kept, so Foo.Bar lies in Bar.hs with no Foo directory. This separates
    // two rules: under -hidir h the interface goes to h/Foo/Bar.hi, but without it to Bar.hi
    // beside the source.
    fs::path src = dir / fs::path(c.source).filename();
    fs::copy_file(fixture(c.source), src);
    std::vector<std::string> flags = c.dirFlags;
    // Values of directory flags become absolute paths in the scratch directory. Suffix flags such
    // as -hisuf have no "dir" in their name, and their values stay as they are.
    for (std::size_t i = 0; i + 1 < flags.size(); i += 2)
      if (flags[i].find("dir") != std::string::npos) flags[i + 1] = (dir / flags[i + 1]).string();
    DynFlags df = DynFlags::parse(flags, *probe);
    // These flags are added after parsing. They make GHC write the dynamic and HIE files as well,
    // while the computed locations do not depend on them.
    flags.insert(flags.end(), {"-dynamic-too", "-fwrite-ide-info"});
    GhcRun run = compileIn(dir.path(), flags, src);
    ASSERT_TRUE(run.succeeded()) << c.name << ": "
                                 << (run.messages.empty() ? "" : run.messages[0].text);
    ModLocation loc = homeModLocation(df, c.module, src);
    EXPECT_EQ(loc.hsFile, src) << c.name;
    std::set<fs::path> expected = {loc.hiFile, loc.dynHiFile, loc.objFile, loc.dynObjFile,
                                   loc.hieFile};
    // The sets must be equal, so a file in an unexpected place fails just like a missing one.
    EXPECT_EQ(filesUnder(dir.path(), src), expected) << c.name;
  }
}

TEST(DriverFiles, LocationSplitsTheLastExtensionOnly) {
  auto probe = installedGhc();
  ASSERT_TRUE(probe);
  DynFlags none = DynFlags::parse({}, *probe);
  ModLocation l = homeModLocation(none, "B", "/x/B.x.hs");
  // Only .hs is replaced: B.x.hs becomes B.x.hi, not B.hi.
  EXPECT_EQ(l.hiFile, "/x/B.x.hi");
  EXPECT_EQ(l.dynObjFile, "/x/B.x.dyn_o");
  // The -boot ending moves to the output's suffix, and the literate form makes no difference.
  EXPECT_EQ(homeModLocation(none, "B", "/x/B.lhs-boot").hieFile, "/x/B.hie-boot");
  EXPECT_FALSE(isBootSource("/x/B.hs-boot.bak"));
}

TEST(DriverFiles, EditorCopySpansNameTheRealFile) {
  fs::path real = fixture("TypeError.hs");
  // Declared outside the block, so the path can still be examined after the copy is destroyed.
  fs::path dir;
  {
    // The editor's text has one more line above the error than the file.
    auto copy = EditorCopy::create(real, "\n" + test::readFile(real));
    ASSERT_TRUE(copy) << copy.error().message;
    dir = copy->directory();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask removes the file type bits. What is left must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(copy->path().filename(), "TypeError.hs");
    GhcRun run = compileIn(dir, {"-fno-code"}, copy->path());
    ASSERT_EQ(run.messages.size(), 1u);
    ASSERT_TRUE(run.messages[0].span);
    EXPECT_EQ(run.messages[0].span->file, real.string());
    EXPECT_EQ(run.messages[0].span->startLine, 5);

    // The C preprocessor ignores the pragma: its spans are moved back.
    auto cpp = EditorCopy::create(fixture("CppError.hs"), test::readFile(fixture("CppError.hs")));
    ASSERT_TRUE(cpp);
    GhcRun cppRun = compileIn(cpp->directory(), {"-fno-code"}, cpp->path());
    // The messages are changed in place, so the search below sees the moved spans.
    cpp->fixSpans(cppRun.messages);
    bool found = false;
    for (const auto& m : cppRun.messages)
      if (m.span && m.span->file == fixture("CppError.hs").string() && m.span->startLine == 4)
        found = true;
    EXPECT_TRUE(found);
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(DriverFiles, LinePragmaEscapesThePath) {
  // A quote and a backslash each get a backslash in front, as the path stands inside a quoted
  // string. Unescaped, the first quote would end the file name early.
  EXPECT_EQ(linePragma("/a \"b\"\\c.hs"), "{-# LINE 1 \"/a \\\"b\\\"\\\\c.hs\" #-}\n");
  EXPECT_EQ(lineDirective("/a \"b\"\\c.hs"), "#line 1 \"/a \\\"b\\\"\\\\c.hs\"\n");
}

} // namespace
} // namespace ghc
