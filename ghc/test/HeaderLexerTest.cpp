// The header lexer: token kinds and spans, the header flags, where the
// header ends, and the unterminated-comment error.
#include "ghc/HeaderLexer.hpp"

#include "ghc/SyntaxPrint.hpp"

#include <gtest/gtest.h>

namespace ghc {
namespace {

std::string kinds(const HeaderScan& s) {
  static const char* names[] = {"P", "LP", "B", "HB", "L", "HL", "CPP", "O", "EOF"};
  std::string out;
  for (const auto& t : s.tokens)
    out += std::string(out.empty() ? "" : " ") + names[static_cast<int>(t.kind)];
  return out;
}

TEST(HeaderLexer, TokenKindsUpToTheFirstOrdinaryToken) {
  struct Case {
    const char* text;
    const char* kinds;
  } cases[] = {
      {"", "EOF"},
      {"module M where", "O"},
      {"#!/usr/bin/env runghc\nmain = pure ()", "CPP O"},
      {"{-# LANGUAGE GADTs #-}\n{-# OPTIONS_GHC -Wall #-}\n-- c\nmodule M", "P P L O"},
      {"-- | doc\n{- | block doc -}\n{- plain {- nested -} -}\nx", "HL HB B O"},
      {"--- not doc\n-- ^ after\n-->", "L HL O"},
      {"#if 1\n{-# language CPP #-}\n#endif\nimport X", "CPP P CPP O"},
      {"{-# LINE 3 \"F.hs\" #-}\n{-# INLINE f #-}\nf = 1", "LP O"},
      {"{-# UNKNOWN thing #-}\nmodule M", "P O"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kinds(lexHeader(c.text)), c.kinds) << c.text;
}

TEST(HeaderLexer, FlagsAndSpans) {
  std::string text =
      "{-# LANGUAGE GADTs,\n    CPP #-}\n{-# OPTIONS_GHC -Wall -fno-warn-tabs #-}\n"
      "{-# OPTIONS -O2 #-}\n{-# INCLUDE \"foo.h\" #-}\n\t{-# Language Rank2Types #-}\n"
      "module M where\n{-# LANGUAGE Late #-}\n";
  HeaderScan s = lexHeader(text);
  ASSERT_FALSE(s.error);
  std::vector<std::string> langs;
  for (const auto& l : s.flags.languages)
    langs.push_back(l.text + "@" + printSpan(l.span));
  EXPECT_EQ(langs,
            (std::vector<std::string>{"GADTs@1:14-1:19", "CPP@2:5-2:8", "Rank2Types@6:22-6:32"}));
  EXPECT_EQ(s.flags.optionsGhc, (std::vector<std::string>{"-Wall", "-fno-warn-tabs", "-O2"}));
  // GHC places every word of an OPTIONS pragma at the pragma's body.
  std::vector<std::string> bodies;
  for (const auto& p : s.flags.optionsPragmas)
    bodies.push_back(std::to_string(p.words.size()) + "@" + printSpan(p.body));
  EXPECT_EQ(bodies, (std::vector<std::string>{"2@3:16-3:38", "1@4:12-4:17"}));
  EXPECT_EQ(s.flags.includes, (std::vector<std::string>{"\"foo.h\""}));
  EXPECT_EQ(s.flags.options,
            (std::vector<std::string>{"-XGADTs", "-XCPP", "-Wall", "-fno-warn-tabs", "-O2",
                                      "-#include", "\"foo.h\"", "-XRank2Types"}));
  // A tab-indented pragma starts at column 9; the module keyword ends the header.
  EXPECT_EQ(printSpan(s.tokens[4].span), "6:9-6:36");
  EXPECT_EQ(s.tokens.back().kind, HeaderTokenKind::Other);
  EXPECT_EQ(s.tokens.back().text, "module");
  EXPECT_EQ(printSpan(s.tokens.back().span), "7:1-7:7");
}

// GHC reads a header's options up to its first CPP directive: a pragma in
// a branch counts only in the C preprocessor's output, whose line markers
// (and "#pragma" lines, and a shebang) do not end the options.
TEST(HeaderLexer, OptionsEndAtTheFirstCppDirective) {
  struct Case {
    const char* text;
    std::vector<std::string> options;
  } cases[] = {
      {"{-# LANGUAGE CPP #-}\n#if X\n{-# LANGUAGE Safe #-}\n#else\n"
       "{-# LANGUAGE Trustworthy #-}\n#endif\n{-# OPTIONS_GHC -Wall #-}\nmodule M where\n",
       {"-XCPP"}},
      {"#if 1\n{-# LANGUAGE CPP #-}\n#endif\nmodule M where\n", {}},
      {"# 1 \"M.hs\"\n{-# LANGUAGE CPP #-}\n\n# 4 \"M.hs\" 2\n{-# LANGUAGE Safe #-}\n"
       "#pragma once\n{-# OPTIONS_GHC -Wall #-}\nmodule M where\n",
       {"-XCPP", "-XSafe", "-Wall"}},
      {"#!/usr/bin/env runghc\n{-# LANGUAGE GADTs #-}\nmain = pure ()\n", {"-XGADTs"}},
  };
  for (const auto& c : cases) {
    HeaderScan s = lexHeader(c.text);
    EXPECT_FALSE(s.error) << c.text;
    EXPECT_EQ(s.flags.options, c.options) << c.text;
  }
  // An unreadable OPTIONS pragma GHC never reads is no error.
  EXPECT_FALSE(lexHeader("#if 0\n{-# OPTIONS_GHC \"open #-}\n#endif\nmodule M where\n").error);
}

TEST(HeaderLexer, OptionWordsAsGhcSplitsThem) {
  struct Case {
    const char* pragma;
    std::vector<std::string> words; // empty with error: not parseable
    bool error;
  } cases[] = {
      {"{-# OPTIONS_GHC -Wall   -O2 #-}", {"-Wall", "-O2"}, false},
      {"{-# OPTIONS_GHC \"-DFOO=bar baz\" -Wall #-}", {"-DFOO=bar baz", "-Wall"}, false},
      {"{-# OPTIONS_GHC -DFOO=\"bar baz\" #-}", {"-DFOO=\"bar baz\""}, false},
      {"{-# OPTIONS_GHC [\"-a\", \"-b c\"] #-}", {"-a", "-b c"}, false},
      {"{-# OPTIONS_GHC \"-a\"x #-}", {}, true},
      {"{-# OPTIONS_GHC \"open #-}", {}, true},
  };
  for (const auto& c : cases) {
    HeaderScan s = lexHeader(std::string(c.pragma) + "\nmodule M where\n");
    EXPECT_EQ(s.error.has_value(), c.error) << c.pragma;
    if (!c.error) {
      EXPECT_EQ(s.flags.optionsGhc, c.words) << c.pragma;
    }
  }
}

TEST(HeaderLexer, ByteOrderMarkTakesNoColumn) {
  HeaderScan s = lexHeader("\xEF\xBB\xBF{-# LANGUAGE CPP #-}\nmodule M where");
  ASSERT_FALSE(s.error);
  ASSERT_EQ(s.flags.languages.size(), 1u);
  EXPECT_EQ(printSpan(s.flags.languages[0].span), "1:14-1:17");
  EXPECT_EQ(s.tokens.back().text, "module");
}

TEST(HeaderLexer, UnterminatedCommentsAreErrors) {
  for (const char* text : {"{-# LANGUAGE GADTs #-}\n{- open {- nested -}\nmodule M",
                           "-- fine\n{-# LANGUAGE GADTs\nmodule M"}) {
    HeaderScan s = lexHeader(text);
    ASSERT_TRUE(s.error) << text;
    EXPECT_EQ(s.error->span.startLine, 2) << text;
    EXPECT_EQ(s.error->span.startCol, 1) << text;
  }
  // A comment closed after the header's end is no concern of the header.
  EXPECT_FALSE(lexHeader("module M where\n{- open").error);
}

} // namespace
} // namespace ghc
