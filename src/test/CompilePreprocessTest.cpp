// Preprocessing and module summaries on fixture modules with the installed
// GHC: the C preprocessor over editor text, literate source, a custom
// preprocessor, header-option and C preprocessor failures, and what the
// summary derives from a header.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Preprocessor.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

using test::fixture;
using test::Project;

// The path is joined from adjacent literals at compile time, so the macro must expand to a string
// literal, and the program must already be built in that place when the custom preprocessor test
// runs.
const std::string kPreprocessor = TESSEL_BINARY_DIR "/preprocessor/tessel-test-preprocessor";

// Sends one edited text through summary, parse and typecheck, then typechecks the same path
// without it. The last step shows that the edit reached neither the disk nor a later compile
// through this project.
TEST(CompilePreprocess, CppModuleEditedInMemoryOnly) {
  Project p;
  const auto file = fixture("Cpp.hs");
  std::string disk = GHC::test::readFile(file);
  // The editor's text breaks the editor's branch; the disk is left as it is.
  std::string edited = disk;
  // 14 is the length of "value = ANSWER". If the fixture loses that text, find gives npos and
  // replace throws. ANSWER expands to 42, so the edited line becomes 42 ++ "", which preprocesses
  // well and then fails to typecheck.
  edited.replace(edited.find("value = ANSWER"), 14, "value = ANSWER ++ \"\"");
  ModSummaryResult s = p.summary(file, edited);
  const std::string& text = GHC::msHsppBuf(*s.msrModSummary);
  EXPECT_NE(text.find("value = 42 ++ \"\""), std::string::npos)
      << "the in-memory text is preprocessed, with our define on:\n"
      << text;
  // The name must be gone from the output: left in place, it would mean that raw source was handed
  // on in place of preprocessed text.
  EXPECT_EQ(text.find("TESSEL_MAGIC"), std::string::npos);

  ParsedModule pm = p.parsed(file, edited);
  // The include, once; the module itself and the tool's own names never.
  const auto& extra = pm.pm_extra_src_files;
  // A count is compared, not mere presence, so a header listed twice fails as well. The expected
  // path is normalised because the paths are compared by their spelling.
  EXPECT_EQ(std::count(extra.begin(), extra.end(), fixture("cpp-defs.h").lexically_normal()), 1)
      << ::testing::PrintToString(extra);
  for (const auto& f : extra) {
    EXPECT_NE(f, file.lexically_normal());
    // The preprocessor's line markers also name pseudo files such as <built-in>. They are no
    // dependencies that can be watched on disk, hence this check and the next.
    EXPECT_NE(f.string().front(), '<');
    EXPECT_TRUE(std::filesystem::is_regular_file(f));
  }

  auto [ds, result] = p.typecheck(file, false, edited);
  EXPECT_FALSE(result);
  ASSERT_FALSE(ds.empty());
  EXPECT_EQ(ds[0].file, Types::toNormalizedFilePathPrime(file.string()));
  // LSP lines count from zero, so 7 is the eighth line of the module as written. Lines brought in
  // by the include must not shift it.
  EXPECT_EQ(ds[0].diagnostic.range.start.line, 7u) << ds[0].diagnostic.message;

  auto [okDs, ok] = p.typecheck(file, false);
  EXPECT_TRUE(ok) << "the file on disk compiles with the define on";
  EXPECT_TRUE(okDs.empty());
}

// Shows reuse first, by planting a false value in the kept output, and then invalidation, by
// changing the inputs one after another. Copies in a scratch directory are used because the test
// rewrites both the module and its header.
TEST(CompilePreprocess, CppOutputIsKeptUntilWhatItReadChanges) {
  Project p;
  GHC::test::ScratchDir dir;
  const auto file = dir / "Cpp.hs";
  const auto header = dir / "cpp-defs.h";
  std::filesystem::copy_file(fixture("Cpp.hs"), file);
  std::filesystem::copy_file(fixture("cpp-defs.h"), header);
  // Calls share the project and so its cache directory, which is what lets one summary find the
  // output of an earlier one. Without an argument the module is read from disk.
  auto hspp = [&](const std::optional<std::string>& text = std::nullopt) {
    return GHC::msHsppBuf(*p.summary(file, text).msrModSummary);
  };
  const std::string first = hspp();
  ASSERT_NE(first.find("value = 42"), std::string::npos) << first;
  // The kept output is what a second summary reads: a mark put into it shows.
  std::vector<std::filesystem::path> kept;
  // The search goes by the name of the directory that directly holds a file, so it needs no
  // knowledge of how the kept files themselves are named.
  for (const auto& e : std::filesystem::recursive_directory_iterator(p.cache.path()))
    if (e.path().parent_path().filename() == ".cpp") kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  std::string memo = GHC::test::readFile(kept[0]);
  auto at = memo.find("value = 42");
  ASSERT_NE(at, std::string::npos);
  // The header defines 42, so 43 can come from nowhere but the altered file. A summary that ran
  // the preprocessor again would show 42.
  memo.replace(at, 10, "value = 43");
  GHC::test::writeFile(kept[0], memo);
  EXPECT_NE(hspp().find("value = 43"), std::string::npos) << "the kept output is reused";

  // Each of what the run read, changed, runs the preprocessor again.
  struct Case {
    std::string name;
    std::function<void()> change;
    std::optional<std::string> text;
    std::string expected;
  };
  std::string source = GHC::test::readFile(file);
  std::string edited = source;
  edited.replace(edited.find("value = ANSWER"), 14, "value = ANSWER + 1");
  // The cases build on each other and must keep this order. The first passes text and leaves the
  // disk alone, so ANSWER is still 42. The second sets the header to 7 for good, which is why the
  // third, with the edited module written to disk, expects 7 + 1 and not 42 + 1.
  const Case cases[] = {
      {"the editor's text", [] {}, edited, "value = 42 + 1"},
      {"an included header", [&] { GHC::test::writeFile(header, "#define ANSWER 7\n"); },
       std::nullopt, "value = 7"},
      {"the module on disk", [&] { GHC::test::writeFile(file, edited); }, std::nullopt,
       "value = 7 + 1"},
  };
  for (const auto& c : cases) {
    c.change();
    std::string out = hspp(c.text);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << ":\n" << out;
    // The planted 43 showing up here would mean that the stale output was served despite the
    // change.
    EXPECT_EQ(out.find("value = 43"), std::string::npos) << c.name;
  }
}

// Literate source goes through a conversion before it is parsed, and an error must still point at
// the line in the .lhs file. The fixture holds one error on its eighth line, reported as 7
// counting from zero.
TEST(CompilePreprocess, LiterateModuleKeepsItsLineNumbers) {
  Project p;
  const auto file = fixture("Lit.lhs");
  ModSummaryResult s = p.summary(file);
  EXPECT_EQ(s.msrModSummary->ms_mod.moduleName.moduleNameFS.str(), "Lit");
  // The same contents are given once by path and once as editor text, since the two may take
  // different ways to the converter. Both must report the same place.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(GHC::test::readFile(file))}) {
    auto [ds, result] = p.typecheck(file, false, text);
    EXPECT_FALSE(result);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].diagnostic.range.start.line, 7u) << (text ? "editor text" : "disk");
    EXPECT_EQ(ds[0].file, Types::toNormalizedFilePathPrime(file.string()));
  }
}

TEST(CompilePreprocess, CustomPreprocessorTurnsXIntoY) {
  // The program's path is glued to -pgmF, so flag and path travel as one argument.
  Project p({"-F", "-pgmF" + kPreprocessor});
  const auto file = fixture("Custom.hs");
  ModSummaryResult s = p.summary(file);
  EXPECT_NE(GHC::msHsppBuf(*s.msrModSummary).find("y = 1"), std::string::npos);
  auto [ds, result] = p.typecheck(file, false);
  EXPECT_TRUE(result);
  // The streamed message is evaluated only when the check fails, so ds[0] is not touched while the
  // list is empty.
  EXPECT_TRUE(ds.empty()) << ds[0].diagnostic.message;
  // Without the preprocessor the same module has no binding for y.
  Project plain;
  // This contrast shows that the success above comes from the two flags and not from the fixture
  // compiling anyway.
  EXPECT_FALSE(plain.typecheck(file, false).second);
}

TEST(CompilePreprocess, HeaderAndCppFailuresAreDiagnostics) {
  Project p;
  struct Case {
    std::string file, source;
  };
  for (const Case& c : {Case{"BadPragma.hs", "pragmas"}, Case{"CppBroken.hs", "CPP"}}) {
    auto r = getModSummaryFromImports(*p.session, fixture(c.file).string(), std::nullopt);
    ASSERT_EQ(r.index(), 0u) << c.file;
    const auto& ds = std::get<0>(r);
    ASSERT_FALSE(ds.empty());
    for (const auto& d : ds) {
      EXPECT_EQ(d.diagnostic.source, c.source) << c.file;
      EXPECT_EQ(d.diagnostic.severity, lsp::DiagnosticSeverity::Error) << c.file;
      EXPECT_EQ(d.file, Types::toNormalizedFilePathPrime(fixture(c.file).string()));
    }
  }
}

// A log with a real span opens a record, and logs without one add their text to the record before
// them. No compiler is run: the spans are made by hand.
TEST(CompilePreprocess, CppLogsGroupUnderTheirLocatedRecord) {
  ghc::Interner in;
  auto at = [&](int line, int from, int to) -> ghc::SrcSpan {
    return ghc::RealSrcSpan{in.intern("inc.h"), line, from, line, to};
  };
  ghc::SrcSpan nowhere = ghc::UnhelpfulSpan{};
  // The first log has no place and no record before it, so it is lost. "b" and "c" join "a", whose
  // error severity stands although "b" is a warning. "d" has its own span and starts the second
  // record, giving two in all.
  std::vector<CPPLog> logs = {{GHC::Severity::SevWarning, nowhere, "dropped"},
                              {GHC::Severity::SevError, at(3, 5, 9), "a"},
                              {GHC::Severity::SevWarning, nowhere, "b"},
                              {GHC::Severity::SevIgnore, nowhere, "c"},
                              {GHC::Severity::SevIgnore, at(7, 1, 2), "d"}};
  auto ds = groupCppLogs(logs);
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].cdRange.start.line, 2u);
  EXPECT_EQ(ds[0].cdRange.start.character, 4u);
  EXPECT_EQ(ds[0].cdRange.end.character, 8u);
  EXPECT_EQ(ds[0].cdSeverity, lsp::DiagnosticSeverity::Error);
  // SevIgnore has no counterpart among the editor's severities, so it stays unset instead of being
  // passed off as one.
  EXPECT_EQ(ds[1].cdSeverity, std::nullopt);
  auto f = toCppFileDiagnostic("/p/M.hs", ds[0]);
  EXPECT_EQ(f.diagnostic.message, "a\nb\nc\n");
  EXPECT_EQ(f.diagnostic.source, "CPP");
  EXPECT_EQ(f.file, Types::toNormalizedFilePathPrime("/p/M.hs"));
}

TEST(CompileSummary, HeaderNamesImportsAndLocations) {
  Project p;
  GHC::test::ScratchDir src;
  struct Case {
    std::string file, text;
    std::string module;
    std::vector<std::string> textual, source;
    bool prim;
  };
  // Case A has the implied Prelude in front, the SOURCE import in a list of its own, and GHC.Prim
  // as a flag outside both lists. N turns the implied Prelude off and drops the package name from
  // its import. P names Prelude itself, so it is not added twice. The last has no header and is
  // called Main.
  std::vector<Case> cases = {
      {"A.hs",
       "module A where\nimport B\nimport {-# SOURCE #-} C\nimport GHC.Prim\n",
       "A",
       {"Prelude", "B"},
       {"C"},
       true},
      {"N.hs",
       "{-# LANGUAGE NoImplicitPrelude #-}\nmodule N where\nimport \"base\" Data.List\n",
       "N",
       {"Data.List"},
       {},
       false},
      {"P.hs", "module P where\nimport Prelude ()\n", "P", {"Prelude"}, {}, false},
      {"x/Main.hs", "main = pure ()\n", "Main", {"Prelude"}, {}, false},
  };
  for (const auto& c : cases) {
    GHC::test::writeFile(src / c.file, c.text);
    ModSummaryResult s = p.summary(src / c.file);
    const auto& ms = *s.msrModSummary;
    EXPECT_EQ(ms.ms_mod.moduleName.moduleNameFS.str(), c.module);
    std::vector<std::string> textual, source;
    for (const auto& i : ms.ms_textual_imps)
      textual.push_back(i.name.unLoc.moduleNameFS.str());
    for (const auto& i : ms.ms_srcimps)
      source.push_back(i.name.unLoc.moduleNameFS.str());
    EXPECT_EQ(textual, c.textual) << c.file;
    EXPECT_EQ(source, c.source) << c.file;
    EXPECT_EQ(ms.ms_ghc_prim_import, c.prim) << c.file;
  }
  // Two Main modules never share outputs.
  GHC::test::writeFile(src / "y/Main.hs", "module Main where\nmain = pure ()\n");
  auto a = p.summary(src / "x/Main.hs").msrModSummary->ms_location;
  auto b = p.summary(src / "y/Main.hs").msrModSummary->ms_location;
  // Both modules are named Main and share one cache, so outputs named by module alone would
  // overwrite each other.
  EXPECT_NE(a.hiFile, b.hiFile);
  EXPECT_NE(a.hieFile, b.hieFile);
  EXPECT_NE(a.objFile, b.objFile);
  EXPECT_EQ(a.hiFile.parent_path(), p.cache / "hi");
  // A boot file's outputs carry the boot suffix.
  GHC::test::writeFile(src / "B.hs-boot", "module B where\n");
  auto boot = p.summary(src / "B.hs-boot");
  EXPECT_EQ(boot.msrModSummary->ms_hsc_src, GHC::HscSource::HsBootFile);
  EXPECT_EQ(boot.msrModSummary->ms_location.hiFile, p.cache / "hi" / "B.hi-boot");
}

// The modules of a project of CPP, literate and boot modules: each summary
// names its module as the interface that GHC's compile writes does, the
// outputs are published under that name (a boot module's extended
// interface beside its interface), and imports are placed at the lines they
// were written at, not at the lines of the preprocessed text.
TEST(CompileSummary, PreprocessedModulesAreNamedAsGhcNamesThem) {
  const auto src = std::filesystem::path(TESSEL_SOURCE_DIR) / "test/data/diagnostics/cpp/src";
  // The source root is on the search path so that imports between these modules can be resolved.
  Project p({"-i" + src.string()});
  struct Case {
    std::string file, module, hi;
  };
  const std::vector<Case> cases = {
      {"Cpp/Exports.hs", "Cpp.Exports", "Cpp/Exports.hi"},
      {"Cpp/Included.hs", "Cpp.Included", "Cpp/Included.hi"},
      {"Lit/Doc.lhs", "Lit.Doc", "Lit/Doc.hi"},
      {"Opt/Cpp.hs", "Opt.Cpp", "Opt/Cpp.hi"},
      {"Knot/Expr.hs-boot", "Knot.Expr", "Knot/Expr.hi-boot"},
  };
  for (const auto& c : cases) {
    const auto file = src / c.file;
    ModSummaryResult s = p.summary(file);
    const auto& ms = *s.msrModSummary;
    EXPECT_EQ(ms.ms_mod.moduleName.moduleNameFS.str(), c.module) << c.file;
    EXPECT_EQ(ms.ms_location.hiFile, p.cache / "hi" / c.hi) << c.file;
    auto [ds, tc] = p.typecheck(file, false);
    ASSERT_TRUE(tc) << c.file << ": " << (ds.empty() ? "" : ds[0].diagnostic.message);
    const auto& compiled = *tc->tmrTypechecked.get();
    ASSERT_TRUE(compiled.iface) << c.file;
    // The name is checked at both ends, in the summary and in the interface the compile produced.
    // If they differed, outputs would be looked for under another name than the one they were
    // written with.
    EXPECT_EQ(compiled.iface->mi_module.moduleName.moduleNameFS.str(), c.module) << c.file;
    ASSERT_TRUE(compiled.hieFile) << c.file;
    EXPECT_EQ(*compiled.hieFile, ms.ms_location.hieFile) << c.file;
    EXPECT_TRUE(std::filesystem::is_regular_file(ms.ms_location.hieFile)) << c.file;
    ASSERT_TRUE(compiled.hie) << c.file << ": the extended interface is read back";
  }
  // The import under #if, after an #include, at its own line (6).
  ModSummaryResult inc = p.summary(src / "Cpp/Included.hs");
  std::vector<const GHC::ImportOf*> dataChar;
  for (const auto& i : inc.msrModSummary->ms_textual_imps)
    if (i.name.unLoc.moduleNameFS.str() == "Data.Char") dataChar.push_back(&i);
  ASSERT_EQ(dataChar.size(), 1u);
  // A span is a variant that may hold no real place, so the alternative is tested before its
  // fields are read.
  const auto* span = std::get_if<ghc::RealSrcSpan>(&dataChar[0]->name.span);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->srcSpanFile.str(), (src / "Cpp/Included.hs").string());
  EXPECT_EQ(span->srcSpanStartLine, 6);
  // Columns count from one: "import " takes seven, so the module name starts at 8.
  EXPECT_EQ(span->srcSpanStartCol, 8);
}

TEST(CompileSummary, FingerprintFollowsHeaderNotBody) {
  Project p;
  GHC::test::ScratchDir src;
  // Gives the summary's fingerprint first and the hash of the source second. The file is written
  // and the same text passed in, so disk and editor agree.
  auto fp = [&](const std::string& text, const std::string& name = "A.hs") {
    GHC::test::writeFile(src / name, text);
    auto s = p.summary(src / name, text);
    return std::pair{s.msrFingerprint, s.msrModSummary->ms_hs_hash};
  };
  auto base = fp("module A where\nimport B\nf = 1\n");
  auto body = fp("module A where\nimport B\nf = 2\n");
  EXPECT_EQ(body.first, base.first);
  EXPECT_NE(body.second, base.second);
  // Each variant differs from the base in one respect: an import dropped, the module renamed, an
  // extension added, or the same text under another file name. The last shows that the file's path
  // counts too.
  for (auto changed : {fp("module A where\nf = 1\n"), fp("module A2 where\nimport B\nf = 1\n"),
                       fp("{-# LANGUAGE GADTs #-}\nmodule A where\nimport B\nf = 1\n"),
                       fp("module A where\nimport B\nf = 1\n", "Other.hs")})
    EXPECT_NE(changed.first, base.first);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
