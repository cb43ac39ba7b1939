// The rules' shared pieces: log texts (laid out and flat), the Template
// Haskell warning against the installed GHC's linking, rule results from
// diagnostics or values, and source bytes from the editor or the disk.
#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/Probe.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core {
namespace {

// Renders at the printer's default settings, so line breaks in the document stay; this is the form
// with the error on an indented second line.
std::string laidOut(const Log& l) {
  return pretty::renderPlain(prettyLog(l));
}
// Grouping lets the printer put the document on one line if it fits, and a width of 1000 leaves
// room for these texts. A break that flattens to nothing then joins its neighbours, which is why
// the failure text below reads "A.hiebad magic" without a space.
std::string flat(const Log& l) {
  return pretty::renderPlain(pretty::group(prettyLog(l)), {1000});
}

TEST(RulesLog, Renderings) {
  auto path = lsp::toNormalizedFilePath("/p/A.hs");
  EXPECT_EQ(laidOut(LogReindexingHieFile{path}), "Re-indexing hie file for /p/A.hs");
  EXPECT_EQ(laidOut(LogLoadingHieFile{path}), "LOADING HIE FILE FOR /p/A.hs");
  EXPECT_EQ(laidOut(LogLoadingHieFileSuccess{"/p/A.hie"}),
            "SUCCEEDED LOADING HIE FILE FOR /p/A.hie");
  EXPECT_EQ(laidOut(LogLoadingHieFileFail{"/p/A.hie", "bad magic"}),
            "FAILED LOADING HIE FILE FOR /p/A.hie\n  bad magic");
  EXPECT_EQ(flat(LogLoadingHieFileFail{"/p/A.hie", "bad magic"}),
            "FAILED LOADING HIE FILE FOR /p/A.hiebad magic");
  // This text is long, so the test pins its shape: three newlines, hence four lines, plus the
  // opening and closing words.
  auto foi = laidOut(LogTypecheckedFOI{path});
  EXPECT_EQ(std::count(foi.begin(), foi.end(), '\n'), 3);
  EXPECT_TRUE(foi.starts_with(
      "Typechecked a file which is not currently open in the editor: /p/A.hs\nThis can indicate"));
  EXPECT_TRUE(foi.ends_with("the VESK version being used, the plugins enabled, and if possible the "
                            "codebase and file which triggered this warning."));
  // The wrapped document is what gets printed; the name "LogRestart" beside it does not show up in
  // the rendering.
  EXPECT_EQ(laidOut(LogShake{pretty::text("restarting"), "LogRestart"}), "restarting");

  // showLog is the other form: the constructor's name followed by its quoted argument, not the
  // sentence for users.
  EXPECT_EQ(showLog(LogReindexingHieFile{path}),
            "LogReindexingHieFile (NormalizedFilePath \"/p/A.hs\")");
  EXPECT_EQ(showLog(LogLoadingHieFileSuccess{"/p/A.hie"}), "LogLoadingHieFileSuccess \"/p/A.hie\"");
}

TEST(RulesConfig, TemplateHaskellWarning) {
  EXPECT_EQ(templateHaskellWarningMessage(),
            "This VESK binary does not support Template Haskell. Follow the [instructions](" +
                std::string(templateHaskellTroubleshootingLink) +
                ") to build an VESK binary with support for Template Haskell.");
  std::vector<std::pair<lsp::MessageType, std::string>> sent;
  // The flag is captured by value because the returned callbacks outlive this call's parameter,
  // while sent is shared by reference so that both environments report into one list.
  auto env = [&](bool dynamic) {
    return TemplateHaskellWarningEnv{
        [dynamic] { return dynamic; },
        [&](lsp::MessageType t, const std::string& m) { sent.emplace_back(t, m); }};
  };
  RulesConfig config;
  EXPECT_TRUE(config.fullModuleGraph && config.enableTemplateHaskell);
  // The dynamic case runs first, so the empty list proves it sent nothing and the single entry
  // afterwards must come from the static case.
  config.templateHaskellWarning(env(true));
  EXPECT_TRUE(sent.empty());
  config.templateHaskellWarning(env(false));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, lsp::MessageType::Info);

  // Debian's GHC is dynamically linked, so its splices can load home code.
  auto probe = ghc::probeGhc("ghc");
  // Needs a ghc that can be started by that name; the assertion stops the test before the probe is
  // dereferenced.
  ASSERT_TRUE(probe);
  EXPECT_EQ(hostIsDynamic(*probe.value()), probe.value()->infoValue("GHC Dynamic") == "YES");
  EXPECT_TRUE(GhcSessionDepsConfig{}.fullModuleGraph);
  EXPECT_EQ(computeLinkableTypeForDynFlags(ghc::DynFlags{}), LinkableType::BCOLinkable);
}

TEST(RulesHelpers, IdeResultsAndSourceBytes) {
  using R = std::variant<std::vector<Types::FileDiagnostic>, int>;
  auto d = Types::ideErrorText(lsp::toNormalizedFilePath("/p/A.hs"), "boom");
  // The first alternative holds diagnostics and gives no value; the second holds a value and gives
  // no diagnostics.
  auto [ds, none] = toIdeResult<int>(R{std::vector{d}});
  EXPECT_EQ(ds.size(), 1u);
  EXPECT_FALSE(none);
  auto [empty, value] = toIdeResult<int>(R{5});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(value, 5);

  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  auto path = std::filesystem::temp_directory_path() /
              ("tessel-rules-source-" + std::to_string(::getpid()) + ".hs");
  // The bytes ff and fe never occur in valid UTF-8, so getting them back unchanged shows that the
  // source is not decoded on the way.
  const std::string disk("module A where\n-- \xff\xfe not UTF-8\n");
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // first read.
  std::ofstream(path, std::ios::binary) << disk;
  auto file = Types::toNormalizedFilePathPrime(path.string());
  std::optional<std::string> editor;
  // The callback holds editor by reference: empty means the editor has no text for the file, and
  // assigning to it below changes the answer without a new callback.
  GetFileContentsFn contents = [&](const lsp::NormalizedFilePath&) {
    return std::pair<FileVersion, std::optional<std::string>>{VFSVersion{1}, editor};
  };
  EXPECT_EQ(std::get<std::string>(getSourceFileSource(contents, file)), disk);
  // The disk still holds the other text here, so this result can come from the editor alone.
  editor = "module A where\nx = \"\u00e9\"\n";
  EXPECT_EQ(std::get<std::string>(getSourceFileSource(contents, file)), *editor);
  std::filesystem::remove(path);
  // With the file gone and the editor text cleared, neither source is left and the result is an
  // error value.
  editor.reset();
  EXPECT_TRUE(std::holds_alternative<SourceReadError>(getSourceFileSource(contents, file)));
}

TEST(RulesGlobals, CreatedEmpty) {
  CompiledLinkables linkables;
  EXPECT_TRUE(linkables.getCompiledLinkables.read({}).empty());
  RebuildCounter counter;
  EXPECT_EQ(counter.getRebuildCountVar->load(), 0);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core
