// The next-pragma scan: the table of headers and their answers, the split
// edits in UTF-16 with the source's own separators, extension spellings
// against the installed GHC, and GHC accepting every header once the new
// pragma and the split's edits are applied.
#include "Ruvudizaraz/ODU/Spans/Pragmas.hpp"
#include "ghc/Positions.hpp"
#include "ghc/Process.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace Pragmas = Ruvudizaraz::ODU::Spans::Pragmas;
using Pragmas::NextPragmaInfo;

namespace {

// Default flags are enough here, as the rows differ only in their text.
NextPragmaInfo scan(const std::string& text) {
  return Pragmas::getNextPragmaInfo(ghc::DynFlags{}, text);
}

// Arguments are the start line and column, then the end line and column, all counted from zero.
// Equal ends make a pure insertion, and an empty text makes a deletion.
lsp::TextEdit edit(lsp::UInt l1, lsp::UInt c1, lsp::UInt l2, lsp::UInt c2, std::string text) {
  return {{{l1, c1}, {l2, c2}}, std::move(text)};
}

struct Case {
  const char* what;
  std::string text;
  int line;
  std::optional<std::pair<lsp::TextEdit, lsp::TextEdit>> split; // insert, delete
};

TEST(SpansPragmas, NextPragmaTable) {
  const std::string pragma18 = "{-# LANGUAGE X #-}"; // 18 characters
  const std::vector<Case> cases = {
      {"empty text", "", 0, {}},
      {"module header first", "module A where\n", 0, {}},
      {"one shebang", "#!/usr/bin/env runghc\nmodule A where\n", 1, {}},
      {"two shebangs", "#!/a\n#!/b\nmodule A where\n", 2, {}},
      {"blanks around the number sign", " # !x\nmodule A where\n", 1, {}},
      {"an exclamation mark alone", "!x\nmodule A where\n", 0, {}},
      {"empty lines before the shebang", "\n\n#!/a\nmodule A where\n", 3, {}},
      {"lexer error after two shebangs", "#!/a\n#!/b\n{- never closed\nmodule A where\n", 2, {}},
      {"comment below two pragmas",
       "{-# LANGUAGE A #-}\n{-# LANGUAGE B #-}\n-- c\nmodule A where\n",
       2,
       {}},
      {"comment above a pragma", "-- c\n{-# LANGUAGE A #-}\nmodule A where\n", 2, {}},
      {"documentation first", "-- | doc\nmodule A where\n", 0, {}},
      {"comment then documentation", "-- c\n-- | doc\nmodule A where\n", 2, {}},
      {"pragma then documentation", "{-# LANGUAGE A #-}\n-- | doc\nmodule A where\n", 1, {}},
      {"documentation on the pragma's line", pragma18 + " -- | doc\nmodule A where\n", 1,
       std::pair{edit(1, 0, 1, 0, "-- | doc\n"), edit(0, 19, 0, 27, "")}},
      {"documentation on a block comment's line", "{- b -} -- | doc\nmodule A where\n", 1,
       std::pair{edit(1, 0, 1, 0, "-- | doc\n"), edit(0, 8, 0, 16, "")}},
      {"one-line block comment on the pragma's line",
       pragma18 + " {- bc -}\nmodule A where\n",
       1,
       {}},
      {"block comment from the pragma's line on", pragma18 + " {-ab\n-}\nmodule A where\n", 1,
       std::pair{edit(1, 0, 1, 0, "{-ab\n"), edit(0, 19, 0, 23, "")}},
      {"documentation and block comment on the pragma's line",
       pragma18 + " {-|doc-} {- c -}\nmodule A where\n", 1,
       std::pair{edit(1, 0, 1, 0, "{-|doc-} {- c -}\n"), edit(0, 19, 0, 35, "")}},
      {"a tab and a character beyond the basic plane in the split",
       pragma18 + " {-|\xF0\x9F\x98\x80-}\t{- c -}\nmodule A where\n", 1,
       std::pair{edit(1, 0, 1, 0, "{-|\xF0\x9F\x98\x80-}\t{- c -}\n"), edit(0, 19, 0, 34, "")}},
      {"directives around a pragma", "#if X\n{-# LANGUAGE A #-}\n#endif\nmodule A where\n", 2, {}},
      {"directive on the last line", "{-# LANGUAGE A #-}\n#if X", 1, {}},
      {"a later pragma drops the split",
       pragma18 + " -- | d\n{-# LANGUAGE Y #-}\nmodule A where\n",
       2,
       {}},
      {"LINE pragma at the top",
       "{-# LINE 40 \"Gen.y\" #-}\n{-# LANGUAGE A #-}\nmodule A where\n",
       2,
       {}},
      {"split after a LINE pragma",
       "{-# LINE 40 \"Gen.y\" #-}\n" + pragma18 + " -- | d\nmodule A where\n", 2,
       std::pair{edit(2, 0, 2, 0, "-- | d\n"), edit(1, 19, 1, 25, "")}},
      {"unreadable OPTIONS words", "{-# OPTIONS_GHC \"open #-}\nmodule A where\n", 1, {}},
      {"{- | is an ordinary comment", "{- | not doc -}\nmodule A where\n", 1, {}},
      {"-- ^ is an ordinary comment", "-- ^ not doc\nmodule A where\n", 1, {}},
  };
  for (const auto& c : cases) {
    NextPragmaInfo got = scan(c.text);
    EXPECT_EQ(got.nextPragmaLine, c.line) << c.what;
    // A fatal check, since the lines below dereference both optionals.
    ASSERT_EQ(got.lineSplitTextEdits.has_value(), c.split.has_value()) << c.what;
    if (!c.split) continue;
    EXPECT_EQ(got.lineSplitTextEdits->lineSplitInsertTextEdit, c.split->first) << c.what;
    EXPECT_EQ(got.lineSplitTextEdits->lineSplitDeleteTextEdit, c.split->second) << c.what;
    // The pragma goes where the moved comment is re-inserted.
    EXPECT_EQ(Pragmas::insertNewPragma(got, "LambdaCase").range, c.split->first.range) << c.what;
  }
  EXPECT_EQ(Pragmas::getNextPragmaInfo(ghc::DynFlags{}, std::nullopt).nextPragmaLine, 0);
}

TEST(SpansPragmas, ShebangScanAndTextForms) {
  auto st = Pragmas::parseShebangs({0, 0, false, "#!/a\n  #\n!b\nmodule A"});
  EXPECT_EQ(st.nextPragmaLine, 3); // '#' and '!' on different lines still count
  EXPECT_EQ(st.buffer, "module A");
  EXPECT_EQ(Pragmas::showNextPragmaInfo({3, std::nullopt}),
            "NextPragmaInfo {nextPragmaLine = 3, lineSplitTextEdits = Nothing}");
}

// The words are passed already separated, so an expression with blanks such as the one given to -e
// needs no quoting.
ghc::ProcessResult run(std::vector<std::string> argv) {
  ghc::ProcessSpec spec;
  spec.argv = std::move(argv);
  return ghc::runProcess(spec, {});
}

// A closing line feed adds no empty last line, and a last line without one is still returned.
std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

TEST(SpansPragmas, ExtensionNamesAreGhcFlags) {
  // The compiler lists its own extension constructors through their bounds, so extensions added by
  // another version are tested without changing this case.
  auto constructors = run({"ghc", "-package", "ghc-boot-th", "-e",
                           "mapM_ print [minBound .. maxBound :: "
                           "GHC.LanguageExtensions.Type.Extension]"});
  auto supported = run({"ghc", "--supported-extensions"});
  ASSERT_TRUE(constructors.exitedWith(0)) << constructors.stderrBytes;
  ASSERT_TRUE(supported.exitedWith(0));
  auto flags = linesOf(supported.stdoutBytes);
  auto names = linesOf(constructors.stdoutBytes);
  // Guards against a short or empty listing, with which the loop below would pass without testing
  // much.
  ASSERT_GT(names.size(), 100u);
  for (const auto& c : names) {
    std::string flag = Pragmas::extensionFlagName(c);
    EXPECT_NE(std::find(flags.begin(), flags.end(), flag), flags.end()) << c << " as " << flag;
    // Exactly two constructors are spelled differently from their flags: Cpp is written CPP and
    // RecordPuns is written NamedFieldPuns. All others must come back unchanged.
    EXPECT_EQ(flag == c, c != "Cpp" && c != "RecordPuns") << c;
  }
  EXPECT_EQ(Pragmas::insertNewPragma({3, std::nullopt}, "RecordPuns"),
            edit(3, 0, 3, 0, "{-# LANGUAGE NamedFieldPuns #-}\n"));
  EXPECT_EQ(Pragmas::insertNewPragma({0, std::nullopt}, "Cpp").newText, "{-# LANGUAGE CPP #-}\n");
}

// Applies LSP edits: an edit listed earlier at the same position ends up
// first in the text.
std::string applyEdits(const std::string& text, const std::vector<lsp::TextEdit>& edits) {
  ghc::SourceLines lines(text);
  // Turns a line and UTF-16 column into a byte offset in the unedited text. Each line before the
  // wanted one must end in a line feed, since the start is found by stepping over that many of
  // them.
  auto offset = [&](const lsp::Position& p) {
    std::size_t start = 0;
    for (lsp::UInt l = 0; l < p.line; ++l)
      start = text.find('\n', start) + 1;
    return start + ghc::utf16ToByteOffset(lines.line(p.line).value_or(""), p.character);
  };
  // The index is kept beside the offset to decide between edits that start at the same place.
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t i = 0; i < edits.size(); ++i)
    order.push_back({offset(edits[i].range.start), i});
  std::sort(order.begin(), order.end(), [](auto a, auto b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  std::string out = text;
  // Both ends are measured in the original text, which is right only while the edits don't
  // overlap.
  for (auto [start, i] : order)
    out.replace(start, offset(edits[i].range.end) - start, edits[i].newText);
  return out;
}

TEST(SpansPragmas, GhcAcceptsEveryHeaderWithTheNewPragma) {
  const std::string body = "module M where\n\nf :: Int -> Int\nf = \\case\n  0 -> 1\n  n -> n\n";
  // A real extension is used here, because the compiler rejects unknown ones such as those of the
  // table.
  const std::string sigs = "{-# LANGUAGE ScopedTypeVariables #-}";
  const std::vector<std::string> headers = {
      "",
      "#!/usr/bin/env runghc\n",
      "#!/a\n#!/b\n-- c\n",
      sigs + "\n-- c\n",
      "-- | Docs.\n",
      "-- c\n-- | Docs.\n",
      sigs + " -- | Docs.\n",
      "{- b -} -- | Docs.\n",
      sigs + " {-ab\n-}\n",
      sigs + " {-|\xF0\x9F\x98\x80-}\t{- c -}\n",
      "{-# LINE 40 \"Gen.y\" #-}\n" + sigs + " -- | Docs.\n",
  };
  // The process id keeps runs going on at the same time out of each other's directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("tessel-pragmas-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& header : headers) {
    std::string text = header + body;
    NextPragmaInfo info = scan(text);
    std::vector<lsp::TextEdit> edits{Pragmas::insertNewPragma(info, "LambdaCase")};
    if (info.lineSplitTextEdits) {
      edits.push_back(info.lineSplitTextEdits->lineSplitInsertTextEdit);
      edits.push_back(info.lineSplitTextEdits->lineSplitDeleteTextEdit);
    }
    std::string result = applyEdits(text, edits);
    auto file = dir / "M.hs";
    // Binary mode keeps the bytes as they are, and the temporary stream is closed at the end of
    // this statement, before the compiler reads the file.
    std::ofstream(file, std::ios::binary) << result;
    auto r = run({"ghc", "-c", "-fno-code", "-outputdir", dir.string(), file.string()});
    EXPECT_TRUE(r.exitedWith(0)) << header << "\n---\n" << result << "\n---\n" << r.stderrBytes;
    auto lines = linesOf(result);
    if (header.starts_with("#!")) {
      EXPECT_TRUE(lines[0].starts_with("#!")) << result;
    }
    auto module = std::find(lines.begin(), lines.end(), "module M where");
    // Something must now stand above the module line, which also makes the look at the preceding
    // line below valid.
    ASSERT_NE(module, lines.begin());
    // Documentation that was the first comment, or shared a line with the
    // one before it, stays directly above the header.
    if (header.starts_with("-- | Docs.") || header.find(" -- | Docs.") != std::string::npos) {
      EXPECT_EQ(*(module - 1), "-- | Docs.") << result;
    }
  }
  std::filesystem::remove_all(dir);
}

} // namespace
