// Documentation markdown: every element kind's rendering, the joining of a
// SpanDoc's texts and links, the link-safety rules, and real documentation
// (base's `sortOn`, read from its installed interface) end to end.
#include "Ruvudizaraz/ODU/Spans/Common.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Probe.hpp"
#include "haddock/Doc.hpp"
#include "haddock/Parser.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace Ruvudizaraz::ODU::Spans {
namespace {

using namespace haddock;

// The builders take their parts by value and move them in, so nested calls can assemble a tree
// inside one table row.
Doc str(std::string s) {
  return Doc{DocString{std::move(s)}};
}
Doc para(Doc d) {
  return Doc{DocParagraph{std::move(d)}};
}
// Both renderers put one blank between the two sides whatever they hold, which is why "foo "
// joined to "bar" is expected with two blanks.
Doc app(Doc a, Doc b) {
  return Doc{DocAppend{std::move(a), std::move(b)}};
}

// Builds the trees by hand, so that only the renderer is tested and the parser has no part in the
// result.
TEST(SpansMarkdown, EveryElementKindRendersAsTheTableSays) {
  struct Case {
    const char* what;
    Doc doc;
    std::string markdown;
  };
  // Three rules recur in the rows. A backtick in plain text is escaped, while one in an identifier
  // is left bare; monospacing then strips bare backticks but keeps escaped ones, so the identifier
  // x`y gives xy and the text x`y keeps its mark. A code fence grows past the longest one inside:
  // content with three backticks gets a fence of four. Link and picture targets with http, https
  // or file are kept, with blanks and parentheses percent-encoded, while javascript, command and
  // data targets fall back to the label, title or bare address.
  const std::vector<Case> cases = {
      {"empty", Doc{DocEmpty{}}, ""},
      {"append", app(str("foo"), str("bar")), "foo bar"},
      {"append after a space", app(str("foo "), str("bar")), "foo  bar"},
      {"text with a backtick", str("a`b"), "a\\`b"},
      {"paragraph", para(str("Hello")), "\n\nHello"},
      {"identifier", Doc{DocIdentifier{{Namespace::None, 0, "a`b", 0}}}, "`a`b`"},
      {"unchecked identifier", Doc{DocIdentifierUnchecked{"M.x"}}, "`M.x`"},
      {"module", Doc{DocModule{"Data.Map", std::nullopt}}, "`Data.Map`"},
      {"module with label", Doc{DocModule{"Data.Map", Box<Doc>(str("maps"))}},
       "maps ( `Data.Map` )"},
      {"warning", Doc{DocWarning{str("w")}}, "w"},
      {"emphasis", Doc{DocEmphasis{str("e")}}, "*e*"},
      {"monospaced drops bare backticks",
       Doc{DocMonospaced{Doc{DocIdentifier{{Namespace::None, 0, "x`y", 0}}}}}, "`xy`"},
      {"monospaced keeps escaped backticks", Doc{DocMonospaced{str("x`y")}}, "`x\\`y`"},
      {"bold", Doc{DocBold{str("b")}}, "**b**"},
      {"unordered list", Doc{DocUnorderedList{{para(str("a")), para(str("b"))}}},
       "\n+ a\n\n+ b\n\n"},
      {"list item of several lines", Doc{DocUnorderedList{{str("one\n   two")}}},
       "\n+ one\n  two\n\n"},
      {"ordered list keeps its numbers", Doc{DocOrderedList{{{3, str("a")}, {4, str("b")}}}},
       "\n3. a\n\n4. b\n\n"},
      {"definition list", Doc{DocDefList{{{str("t"), str("d")}}}}, "\n+ **t**: d\n"},
      {"code block", Doc{DocCodeBlock{str("x = 1")}}, "\n```haskell\nx = 1\n```\n"},
      {"code block holding a fence", Doc{DocCodeBlock{str("a\n```\nb")}},
       "\n````haskell\na\n```\nb\n````\n"},
      {"hyperlink", Doc{DocHyperlink{"https://x.org", std::nullopt}}, "<https://x.org>"},
      {"hyperlink with label", Doc{DocHyperlink{"http://x.org/a b", Box<Doc>(str("l"))}},
       "[l](http://x.org/a%20b)"},
      {"unsafe hyperlink shows its label",
       Doc{DocHyperlink{"javascript:alert(1)", Box<Doc>(str("x"))}}, "x"},
      {"unsafe hyperlink shows its url", Doc{DocHyperlink{"command:rm", std::nullopt}},
       "command:rm"},
      {"picture", Doc{DocPic{"file:///p.png", std::nullopt}}, "![](file:///p.png)"},
      {"picture with title", Doc{DocPic{"https://x/p(1).png", std::string("t")}},
       "![t](https://x/p%281%29.png)"},
      {"unsafe picture", Doc{DocPic{"data:image/png;base64,AA", std::string("t")}}, "t"},
      {"inline math", Doc{DocMathInline{"x"}}, "*cannot render inline math formula*"},
      {"display math", Doc{DocMathDisplay{"x"}}, "\n\n*cannot render display math formula*\n\n"},
      {"anchor", Doc{DocAName{"a`"}}, "[a\\`]:"},
      {"property", Doc{DocProperty{"p"}}, ""},
      {"examples", Doc{DocExamples{{{"f 1", {"2", ""}}, {"g", {}}}}},
       "\n```haskell\n>>> f 1\n2\n\n\n>>> g\n\n\n```\n"},
      {"header", Doc{DocHeader{2, str("T")}}, "## T"},
      {"header of level 0", Doc{DocHeader{0, str("T")}}, " T"},
      {"table", Doc{DocTable{}}, "\n\n*tables are not yet supported*\n\n"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(haddockToMarkdown(c.doc), c.markdown) << c.what;
}

// Plain text keeps the words and the layout and drops every mark.
TEST(SpansMarkdown, PlainTextDropsTheMarks) {
  struct Case {
    const char* what;
    Doc doc;
    std::string plain;
  };
  // Where the markdown table encodes an address, this one expects it raw: the labelled link keeps
  // its blank and follows its label in angle brackets, and an unlabelled one stands alone. A
  // refused target still leaves only its label. Code loses its fence but keeps its own backticks,
  // since nothing here needs escaping.
  const std::vector<Case> cases = {
      {"text with a backtick", str("a`b*c"), "a`b*c"},
      {"identifier", Doc{DocIdentifier{{Namespace::None, 0, "f", 0}}}, "f"},
      {"module with label", Doc{DocModule{"Data.Map", Box<Doc>(str("maps"))}}, "maps ( Data.Map )"},
      {"emphasis, bold, monospaced",
       app(Doc{DocEmphasis{str("e")}}, app(Doc{DocBold{str("b")}}, Doc{DocMonospaced{str("m")}})),
       "e b m"},
      {"definition list", Doc{DocDefList{{{str("t"), str("d")}}}}, "\n+ t: d\n"},
      {"code block", Doc{DocCodeBlock{str("x = `1`")}}, "\nx = `1`\n"},
      {"hyperlink with label", Doc{DocHyperlink{"http://x.org/a b", Box<Doc>(str("l"))}},
       "l <http://x.org/a b>"},
      {"hyperlink", Doc{DocHyperlink{"https://x.org", std::nullopt}}, "https://x.org"},
      {"unsafe hyperlink", Doc{DocHyperlink{"javascript:alert(1)", Box<Doc>(str("x"))}}, "x"},
      {"picture", Doc{DocPic{"https://x/p.png", std::string("t")}}, "t"},
      {"inline math", Doc{DocMathInline{"x"}}, "cannot render inline math formula"},
      {"anchor", Doc{DocAName{"a"}}, ""},
      {"examples", Doc{DocExamples{{{"f 1", {"2"}}}}}, "\n>>> f 1\n2\n\n"},
      {"header", Doc{DocHeader{2, str("T")}}, "T"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(haddockToPlainText(c.doc), c.plain) << c.what;
  // The parser cuts the comment into "A ", b, " ", c and ".", and each join adds a blank. That
  // makes two blanks after A, three between b and c, and one before the full stop. The link
  // becomes an entry of its own, as a label and a bare address.
  EXPECT_EQ(
      spanDocToPlainText(SpanDoc{SpanDocString{{" A /b/ 'c'."}, {"file:///d.html", std::nullopt}}}),
      (std::vector<std::string>{"\n\nA  b   c .\n", "Documentation: file:///d.html\n"}));
}

TEST(SpansMarkdown, TextsThenLinksEachEndingInALineFeed) {
  // An empty document gives no entries at all, which differs from the single empty entry of a
  // comment that renders to nothing.
  EXPECT_TRUE(spanDocToMarkdown(emptySpanDoc()).empty());
  // The first address is the documentation page and the second the source page; either may be
  // absent, and then its entry is left out.
  SpanDocUris both{"file:///d(1).html#v:f", "file:///s.html#f"};
  EXPECT_EQ(spanDocToMarkdown(SpanDoc{SpanDocText{{}, both}}),
            (std::vector<std::string>{"[Documentation](file:///d%281%29.html#v:f)\n",
                                      "[Source](file:///s.html#f)\n"}));
  // Only the last text receives the closing line feed: "a" stays as it is and "b" becomes "b\n",
  // so the link starts on a fresh line.
  EXPECT_EQ(spanDocToMarkdown(SpanDoc{SpanDocText{{"a", "b"}, {"u", std::nullopt}}}),
            (std::vector<std::string>{"a", "b\n", "[Documentation](u)\n"}));
  // An empty last text stays empty and gets no line feed, even though a text stands before it.
  EXPECT_EQ(spanDocToMarkdown(SpanDoc{SpanDocText{{"a\n", ""}, {}}}),
            (std::vector<std::string>{"a\n", ""}));
  EXPECT_EQ(spanDocToMarkdown(SpanDoc{SpanDocString{{" Hello"}, {}}}),
            (std::vector<std::string>{"\n\nHello\n"}));
  // A comment that renders to nothing still gives its one (empty) text.
  EXPECT_EQ(spanDocToMarkdown(SpanDoc{SpanDocString{{"prop> x"}, {}}}),
            (std::vector<std::string>{""}));
  // The line feed is added neither to an empty text nor to one that already ends in it, so
  // rendering twice would not add a second.
  EXPECT_EQ(render(""), "");
  EXPECT_EQ(render("x\n"), "x\n");
}

TEST(SpansMarkdown, ParsedMarkupRendersSafely) {
  // Starts from markup text instead of a built tree, so the parser and the target check are tested
  // together. No "](" may remain, as that is what joins a label to its target in markdown.
  std::string md = spanDocToMarkdownForTest("see [x](javascript:alert(1)) and <command:run go>");
  EXPECT_EQ(md.find("]("), std::string::npos) << md;
  EXPECT_EQ(md.find("javascript"), std::string::npos) << md;
  // This helper returns the text without the closing line feed that spanDocToMarkdown adds.
  EXPECT_EQ(spanDocToMarkdownForTest("[docs](https://hackage.haskell.org/x)"),
            "\n\n[docs](https://hackage.haskell.org/x)");
  // Identifiers lose their namespace and quotes. The parser cuts the text
  // at each identifier and every concatenation renders with a space
  // between, so the spaces around them double (markdown shows one).
  EXPECT_EQ(spanDocToMarkdownForTest("Uses v'foo' and t'Bar'."), "\n\nUses  `foo`  and  `Bar` .");
}

// base's own `sortOn` comment, from the installed interface.
TEST(SpansMarkdown, SortOnDocumentationFromBase) {
  // The installed compiler is asked where its global package database lies, so the case follows
  // whatever version is present.
  auto probe = ghc::probeGhc("ghc");
  ASSERT_TRUE(probe.ok());
  auto db = ghc::readPackageDatabase(probe.value()->globalPackageDb());
  ASSERT_TRUE(db.ok());
  std::optional<std::string> doc;
  ghc::NameCache names;
  for (const auto& u : db.value().units)
    if (u.name == "base")
      for (const auto& d : u.importDirs) {
        // A directory whose interface can't be read is skipped. If none yields the comment, the
        // assertion after the loops reports it.
        auto iface = ghc::readModIface(d + "/Data/OldList.hi", names);
        if (!iface) continue;
        // The comment text is stored under the declared name, so comparing the occurrence name is
        // enough to find it within this one module.
        for (const auto& [n, text] : iface.value().mi_decl_docs)
          if (n.nameOccName.occNameFS.str() == "sortOn") doc = text;
      }
  ASSERT_TRUE(doc);
  // No addresses are passed, so the rendered comment is the first and only entry.
  std::string md = spanDocToMarkdown(SpanDoc{SpanDocString{{*doc}, {}}}).at(0);
  // base 4.15 writes `@sortOn f@`, base 4.18 `@'sortOn' f@`: an identifier
  // inside the code, joined to the text after it by a blank.
  EXPECT_TRUE(std::regex_search(md, std::regex("`sortOn +f`"))) << md;
  // The examples of the comment must come out as a fenced block with their prompts kept.
  EXPECT_NE(md.find("\n```haskell\n>>> sortOn "), std::string::npos) << md;
  EXPECT_NE(md.find("\n```\n"), std::string::npos) << md;
  // Neither the version note's tag nor its number may leak into the shown text.
  EXPECT_EQ(md.find("@since"), std::string::npos) << md;
  EXPECT_EQ(md.find("4.8.0.0"), std::string::npos) << md;
}

TEST(SpansMarkdown, ImportExportItemNames) {
  ghc::NameCache names;
  ghc::OccName insert{ghc::NameSpace::VarName, names.intern("insert")};
  ghc::OccName plus{ghc::NameSpace::VarName, names.intern("+")};
  // The qualifier is dropped, so Data.Map's insert gives just "insert".
  EXPECT_EQ(unqualIEWrapName(IEName{RdrQual{{names.intern("Data.Map")}, insert}}), "insert");
  EXPECT_EQ(unqualIEWrapName(IEType{RdrUnqual{plus}}), "+");
  // An exact name holds a resolved name instead of a bare occurrence, so its text has to be taken
  // from inside that name. Operators come back without parentheses in every form.
  ghc::Name exact = names.internalName(plus, ghc::UnhelpfulSpan{});
  EXPECT_EQ(unqualIEWrapName(IEPattern{RdrExact{exact}}), "+");
}

} // namespace
} // namespace Ruvudizaraz::ODU::Spans
