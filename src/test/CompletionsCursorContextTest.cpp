// The cursor context over real parses of one fixture module, through the
// summary and parse of the installed GHC's session: once as written and
// once as a CPP module whose directives move every line of the buffer that
// `ghc -E` writes. The cursor is placed by a marker in a snippet of the
// fixture, so one table serves both texts; the fixture's last line puts a
// tab and a character beyond the Basic Multilingual Plane before its types.
#include "CompileTestSupport.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/CursorContext.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::CursorContext {
namespace {

using Core::Compile::test::Project;
using Core::Compile::test::ScratchDir;

std::string fixtureText() {
  return GHC::test::readFile(std::filesystem::path(TESSEL_SOURCE_DIR) /
                             "test/data/completions/CursorContext.hs");
}

// The editor position of the '|' in `marked`, a snippet that occurs once in
// text without its marker.
lsp::Position markedPosition(const std::string& text, const std::string& marked) {
  std::size_t bar = marked.find('|');
  std::string plain = marked.substr(0, bar) + marked.substr(bar + 1);
  std::size_t at = text.find(plain);
  EXPECT_NE(at, std::string::npos) << marked;
  EXPECT_EQ(text.find(plain, at + 1), std::string::npos) << marked << " is not unique";
  std::size_t offset = at + bar;
  std::size_t nl = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
  std::size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
  auto line = static_cast<lsp::UInt>(std::count(text.begin(), text.begin() + offset, '\n'));
  // UTF-16 units of the line before the marker: one per character, two for
  // one beyond the Basic Multilingual Plane (a four-byte sequence).
  lsp::UInt units = 0;
  for (std::size_t i = lineStart; i < offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return {line, units};
}

std::string shown(const std::optional<Context>& c) {
  return c ? Logic::showContext(*c) : "no context";
}

struct Row {
  std::string marked;
  std::optional<Context> want;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"module Cursor|Context", ModuleContext{"CursorContext"}},
      {"module CursorContext| (", ModuleContext{"CursorContext"}}, // the name's end counts
      {"(Shape (..), ar|ea)", ExportContext{}},
      {"area) wh|ere", std::nullopt},
      {"import Data.M|ap (insert)", ImportContext{"Data.Map"}},
      {"import Data.Map (ins|ert)", ImportListContext{"Data.Map"}},
      {"import Data.Map (insert|)", ImportListContext{"Data.Map"}},
      {"Set hiding (ins|ert)", ImportHidingContext{"Data.Set"}},
      {"as Set hid|ing", ImportHidingContext{"Data.Set"}}, // a hiding list starts at its keyword
      {"import qualified Data.S|et", ImportContext{"Data.Set"}},
      {"import Data.List|\n", ImportContext{"Data.List"}}, // typing at the end of an import
      {"data Sha|pe =", std::nullopt},
      {"radius :: Dou|ble", TypeContext{}},
      {"Square Dou|ble", TypeContext{}},
      {"ar|ea :: Shape", TypeContext{}},
      {"area :: Sha|pe -> Double", TypeContext{}},
      {"pi * |r * r", ValueContext{}},
      {"(s :: Dou|ble)", ValueContext{}}, // a type inside a top-level binding
      {"size :: a -> I|nt", TypeContext{}},
      {"size _ = |0", std::nullopt}, // a class default method
      {"instance Sh|ow Shape", TypeContext{}},
      {"inst|ance Show Shape", std::nullopt},
      {"++ sh|ow (area s)", std::nullopt}, // an instance method body
      {"(area s)\n|\ndata Pair", std::nullopt},
      {"\n|\narea ::", std::nullopt},
      {"-}\t|Int Bool", TypeContext{}},
      {"-}\tInt Bo|ol", TypeContext{}},
      {"-}\tInt Bool|", TypeContext{}},
      {"-}|\tInt", std::nullopt},
  };
  return rows;
}

// The fixture as a CPP module: the pragma, a definition and a conditional
// shift its lines in the file, and GHC's preprocessor shifts them again in
// the buffer (line markers, dropped directives).
std::string cppCopy(std::string text) {
  auto insertBefore = [&](const std::string& at, const std::string& lines) {
    std::size_t p = text.find(at);
    ASSERT_NE(p, std::string::npos);
    text.insert(p, lines);
  };
  insertBefore("module CursorContext", "{-# LANGUAGE CPP #-}\n#define SIDES 4\n\n");
  insertBefore("data Shape", "#if SIDES > 2\n");
  insertBefore("\narea ::", "\n#else\ndata Shape\n  = Dot\n#endif\n");
  return text;
}

void checkTable(const std::string& name, const std::string& text) {
  ScratchDir dir;
  auto file = dir / "CursorContext.hs";
  GHC::test::writeFile(file, text);
  Project project;
  Core::ParsedModule pm = project.parsed(file);
  ASSERT_TRUE(pm.pm_parsed_source);
  ASSERT_FALSE(pm.pm_parsed_source->parseFailed()) << name;
  for (const Row& r : table()) {
    lsp::Position p = markedPosition(text, r.marked);
    EXPECT_EQ(shown(getCursorContext(p, pm)), shown(r.want))
        << name << ": " << r.marked << " at " << p.line << ":" << p.character;
  }
}

TEST(CursorContext, TableOfRegions) {
  checkTable("as written", fixtureText());
}

TEST(CursorContext, TableOfRegionsThroughThePreprocessor) {
  const std::string text = cppCopy(fixtureText());
  {
    // The buffer really is the preprocessor's, lines apart from the file's.
    ScratchDir dir;
    auto file = dir / "CursorContext.hs";
    GHC::test::writeFile(file, text);
    Core::ParsedModule pm = Project().parsed(file);
    ASSERT_TRUE(pm.pm_mod_summary && pm.pm_mod_summary->ms_hspp_buf);
    EXPECT_EQ(pm.pm_mod_summary->ms_hspp_buf->find("#if SIDES"), std::string::npos);
    auto ranges = GHC::SourceRanges::ofSummary(*pm.pm_mod_summary, file.string());
    EXPECT_FALSE(ranges.lineMap().isIdentity());
  }
  checkTable("through CPP", text);
}

// A lone position on a line the module does not have, and a module without
// a header: the traversals still answer.
TEST(CursorContext, HeaderlessModuleAndLinesPastTheEnd) {
  ScratchDir dir;
  auto file = dir / "Main.hs";
  const std::string text = "import Data.Char (ord)\nmain :: IO ()\nmain = print (ord 'a')\n";
  GHC::test::writeFile(file, text);
  Core::ParsedModule pm = Project().parsed(file);
  EXPECT_EQ(shown(getCursorContext(markedPosition(text, "(or|d)"), pm)),
            shown(ImportListContext{"Data.Char"}));
  EXPECT_EQ(shown(getCursorContext(markedPosition(text, "pr|int"), pm)), shown(ValueContext{}));
  EXPECT_EQ(shown(getCursorContext({40, 0}, pm)), shown(std::nullopt));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::Completions::CursorContext
