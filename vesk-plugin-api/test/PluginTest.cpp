#include "vesk-plugin-api/Plugin.hpp"

#include "vesk-plugin-api/CommandId.hpp"
#include "vesk-plugin-api/FilePath.hpp"
#include "vesk-plugin-api/Logger.hpp"
#include "vesk-plugin-api/Resolve.hpp"
#include "vesk-plugin-api/Unescape.hpp"

#include <gtest/gtest.h>

using namespace vesk::plugin;
using nlohmann::json;

namespace {

// Supplies the types the plugin templates are instantiated with. Flags are a plain list of
// strings, so the order in which changes were applied can be read off the result.
struct TestEnv {
  struct IdeState {
    int value = 0;
  };
  struct Rules {
    std::vector<std::string> registered;
  };
  using DynFlags = std::vector<std::string>;
  struct LspContext {};
  struct VfsSnapshot {};
  using IdeCommand = int;
};

// Higher priority comes first: c has 5000, a and d share the default and keep their insertion
// order, and b has 100. The default must therefore lie between 100 and 5000.
TEST(Plugin, PluginsOrderedByPriorityThenInsertion) {
  auto a = defaultPluginDescriptor<TestEnv>(PluginId{"a"});
  auto b = defaultPluginDescriptor<TestEnv>(PluginId{"b"});
  b.pluginPriority = 100;
  auto c = defaultPluginDescriptor<TestEnv>(PluginId{"c"});
  c.pluginPriority = 5000;
  auto d = defaultPluginDescriptor<TestEnv>(PluginId{"d"});
  IdePlugins<TestEnv> set({a, b, c, d});
  // Same id as the first plugin but priority 1. On a clash the left set wins, so this one is
  // dropped; had it won, "a" would move to the end of the list.
  auto again = defaultPluginDescriptor<TestEnv>(PluginId{"a"});
  again.pluginPriority = 1;
  auto both = set.unite(IdePlugins<TestEnv>({again}));
  std::vector<std::string> ids;
  for (const auto& p : both.ipMap())
    ids.push_back(p.pluginId.text);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "d", "b"}));
  // Confirms which "a" survived, by its priority and not just by its position.
  EXPECT_EQ(both.ipMap()[1].pluginPriority, defaultPluginPriority);
}

TEST(Plugin, EnabledBySwitchesAndFileType) {
  auto d = defaultPluginDescriptor<TestEnv>(PluginId{"p"});
  json hsDoc = {{"textDocument", {{"uri", "file:///w/A.hs"}}}};
  json cabalDoc = {{"textDocument", {{"uri", "file:///w/a.cabal"}}}};
  // The directory ends in .hs but the file does not, so a check that searched the whole path for
  // the extension would wrongly enable hover.
  json dottedDir = {{"textDocument", {{"uri", "file:///w.hs/Makefile"}}}};
  Config on;
  Config hoverOff;
  hoverOff.plugins[PluginId{"p"}].plcHoverOn = false;
  Config globalOff;
  globalOff.plugins[PluginId{"p"}].plcGlobalOn = false;
  // config is a reference, so the three configurations must be declared before the table and
  // outlive it. The workspace/symbol rows carry no document, so the file type cannot disable them,
  // while the global switch still does. Turning hover off leaves definition enabled.
  struct Case {
    const char* method;
    json params;
    const Config& config;
    bool enabled;
  } cases[] = {
      {"textDocument/hover", hsDoc, on, true},
      {"textDocument/hover", cabalDoc, on, false},
      {"textDocument/hover", dottedDir, on, false},
      {"textDocument/hover", hsDoc, hoverOff, false},
      {"textDocument/definition", hsDoc, hoverOff, true},
      {"workspace/symbol", json{{"query", "x"}}, on, true},
      {"workspace/symbol", json{{"query", "x"}}, globalOff, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pluginEnabled(c.method, c.params, d, c.config), c.enabled)
        << c.method << " " << c.params;
}

TEST(Plugin, CombineResponses) {
  Config cfg;
  json loc1 = {{"uri", "file:///a"}, {"range", json::object()}};
  json loc2 = {{"uri", "file:///b"}, {"range", json::object()}};
  // A bare location counts as a list of one, null adds nothing, and a list is flattened: loc1,
  // null and [loc2] give [loc1, loc2].
  EXPECT_EQ(combineResponses("textDocument/definition", cfg, {}, {},
                             {loc1, nullptr, json::array({loc2})}),
            json::array({loc1, loc2}));
  // With nothing but null answers the result is null, not an empty list.
  EXPECT_EQ(combineResponses("textDocument/references", cfg, {}, {}, {nullptr}), nullptr);
  json c1 = {{"isIncomplete", false}, {"items", json::array({{{"label", "a"}}})}};
  // A completion answer may be a bare array as well as a list object. Its items join those of c1,
  // and the merged list is incomplete because c3 is, although c3 brings no items.
  json c2 = json::array({{{"label", "b"}}});
  json c3 = {{"isIncomplete", true}, {"items", json::array()}};
  EXPECT_EQ(
      combineResponses("textDocument/completion", cfg, {}, {}, {c1, c2, c3}),
      json({{"isIncomplete", true}, {"items", json::array({{{"label", "a"}}, {{"label", "b"}}})}}));
  json h1 = {{"contents", {{"kind", "markdown"}, {"value", "one"}}}, {"range", {{"start", 1}}}};
  // Contents given as a plain string. Merged with the markdown of h1, the result is markdown, and
  // the range comes from h1, the one answer that has it.
  json h2 = {{"contents", "two"}};
  auto h = combineResponses("textDocument/hover", cfg, {}, {}, {nullptr, h1, h2});
  EXPECT_EQ(h["contents"]["value"], std::string("one") + kSectionSeparator + "two");
  EXPECT_EQ(h["range"], h1["range"]);
  EXPECT_EQ(h["contents"]["kind"], "markdown");
  // Plain parts stay plain text, one line feed apart; a markdown part among
  // them makes the whole markdown.
  json p1 = {{"contents", {{"kind", "plaintext"}, {"value", "one"}}}};
  json p2 = {{"contents", {{"kind", "plaintext"}, {"value", "two"}}}};
  EXPECT_EQ(combineResponses("textDocument/hover", cfg, {}, {}, {p1, nullptr, p2})["contents"],
            json({{"kind", "plaintext"}, {"value", "one\ntwo"}}));
  EXPECT_EQ(
      combineResponses("textDocument/hover", cfg, {}, {}, {p1, h1})["contents"],
      json({{"kind", "markdown"}, {"value", std::string("one") + kSectionSeparator + "one"}}));
  // A method without a merge rule of its own takes the first answer that is not null: 2, not 3.
  EXPECT_EQ(combineResponses("custom/method", cfg, {}, {}, {nullptr, json(2), json(3)}), json(2));
}

// Lists written as text are joined as text, equal as values to the merge of
// the same results as trees; other methods parse the texts and merge trees.
TEST(Plugin, CombineResponsesWithTexts) {
  Config cfg;
  // Wraps a tree as the text a plugin would have written, so the same data can go in by either
  // route.
  auto asText = [](const json& j) { return Result(lsp::RawJson{j.dump()}); };
  auto parsed = [](const Result& r) {
    const auto* raw = std::get_if<lsp::RawJson>(&r);
    return raw ? json::parse(raw->text) : std::get<json>(r);
  };
  // The quotes in b's name are escaped in the text form, so a join that mishandled escapes would
  // break the comparison.
  json a = {{"name", "a"}}, b = {{"name", "b \"q\""}}, c = {{"name", "c"}};
  std::vector<json> trees = {json::array({a, b}), nullptr, json::array(), c, json::array({a})};
  // Mixes the forms on purpose: text lists, a null text, an empty list, a single object left as a
  // tree, and a list padded with spaces. The empty list must not leave a stray comma, and the
  // padding means the brackets are not the first and last characters.
  std::vector<Result> mixed = {asText(trees[0]), asText(trees[1]), asText(trees[2]), trees[3],
                               Result(lsp::RawJson{" [ " + a.dump() + " ] "})};
  auto joined = combineResults("textDocument/documentSymbol", cfg, {}, {}, mixed);
  // The result stays text even though one input was a tree.
  ASSERT_TRUE(std::holds_alternative<lsp::RawJson>(joined));
  EXPECT_EQ(parsed(joined), combineResponses("textDocument/documentSymbol", cfg, {}, {}, trees));
  // Null as text and null as a tree both count as no answer, while the lone empty list in the next
  // check must stay a list and not turn into null.
  EXPECT_EQ(parsed(combineResults("textDocument/documentSymbol", cfg, {}, {},
                                  {asText(nullptr), Result(json(nullptr))})),
            nullptr);
  EXPECT_EQ(
      parsed(combineResults("textDocument/documentSymbol", cfg, {}, {}, {asText(json::array())})),
      json::array());
  // Hover answers are merged by their content, not joined as lists, so the text has to be parsed
  // first.
  json h = {{"contents", "one"}};
  EXPECT_EQ(parsed(combineResults("textDocument/hover", cfg, {}, {}, {asText(h)})),
            combineResponses("textDocument/hover", cfg, {}, {}, {h}));
}

// One row for each error kind. Stale data differs from the other Debug kinds by its code, and a
// refusal differs from them by isRefusal alone.
TEST(Plugin, ErrorsPrioritiesAndCodes) {
  struct Case {
    PluginError e;
    Priority p;
    lsp::ErrorCodes code;
    bool refusal;
  } cases[] = {
      {PluginInternalError{"boom"}, Priority::Error, lsp::ErrorCodes::InternalError, false},
      {PluginInvalidParams{"x"}, Priority::Warning, lsp::ErrorCodes::InvalidParams, false},
      {PluginInvalidUserState{"x"}, Priority::Debug, lsp::ErrorCodes::RequestFailed, false},
      {PluginRequestRefused{"x"}, Priority::Debug, lsp::ErrorCodes::RequestFailed, true},
      {PluginRuleFailed{"TypeCheck"}, Priority::Debug, lsp::ErrorCodes::RequestFailed, false},
      {PluginStaleResolve{}, Priority::Debug, lsp::ErrorCodes::ContentModified, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toPriority(c.e), c.p);
    EXPECT_EQ(toErrorCode(c.e), c.code);
    EXPECT_EQ(isRefusal(c.e), c.refusal);
  }
  auto r = toResponseError(PluginId{"tessel-core"}, PluginInternalError{"boom"});
  EXPECT_EQ(r.message, "tessel-core: Internal Error: boom");
  EXPECT_EQ(r.code, static_cast<int32_t>(lsp::ErrorCodes::InternalError));
  EXPECT_FALSE(r.data.has_value());
  // The quote inside the id comes out escaped, so the shown form still reads as one string
  // literal.
  EXPECT_EQ(showPluginId(PluginId{"a\"b"}), "PluginId \"a\\\"b\"");
}

// A file URI is decoded and normalised; a buffer that is no file is the
// caller's invalid parameters.
TEST(Plugin, DocumentFilePaths) {
  // Decoding turns %20 into a space and normalising removes the "./" step, giving /p/src/A B.hs.
  auto file = getNormalizedFilePathE(lsp::Uri{"file:///p/src/./A%20B.hs"});
  ASSERT_TRUE(std::holds_alternative<lsp::NormalizedFilePath>(file));
  EXPECT_EQ(std::get<lsp::NormalizedFilePath>(file).path, "/p/src/A B.hs");
  // An unsaved buffer, a web address and a file URI that names a host: none of them maps to a
  // local path.
  for (const char* uri : {"untitled:/Scratch.hs", "https://example.org/A.hs", "file://host/A.hs"}) {
    auto r = getNormalizedFilePathE(lsp::Uri{uri});
    ASSERT_TRUE(std::holds_alternative<PluginError>(r)) << uri;
    EXPECT_EQ(toErrorCode(std::get<PluginError>(r)), lsp::ErrorCodes::InvalidParams) << uri;
  }
}

TEST(Plugin, CommandsAndIds) {
  // The handler takes an int, so the command's JSON argument must decode to one before the handler
  // can run.
  auto cmd = mkPluginCommand<TestEnv, int>("add", "adds",
                                           [](TestEnv::LspContext&, TestEnv::IdeState& ide, int n) {
                                             ide.value += n;
                                             return json(ide.value);
                                           });
  TestEnv::LspContext ctx;
  TestEnv::IdeState ide;
  // Decoding and running are separate steps: this binds 4 without touching ide, and the call below
  // adds it to the initial 0 and answers 4.
  auto bound = cmd.decodeArgument(json(4));
  ASSERT_TRUE(std::holds_alternative<BoundCommand<TestEnv>>(bound));
  EXPECT_EQ(std::get<Json>(std::get<BoundCommand<TestEnv>>(bound)(ctx, ide)), json(4));
  // A wrong argument type is reported as text at decoding time, before the handler is reached.
  EXPECT_TRUE(std::holds_alternative<std::string>(cmd.decodeArgument(json("four"))));

  EXPECT_EQ(mkLspCommand("123", PluginId{"tessel-type-lenses"}, "typesignature.add", "add sig",
                         std::vector<json>{json(1)}),
            json({{"title", "add sig"},
                  {"command", "123:tessel-type-lenses:typesignature.add"},
                  {"arguments", {1}}}));
  // Ids follow the order of the plugins and of their commands. Plugin b has no commands and leaves
  // no entry.
  EXPECT_EQ(
      allLspCmdIds("9", {{PluginId{"a"}, {"x", "y"}}, {PluginId{"b"}, {}}, {PluginId{"c"}, {"z"}}}),
      (std::vector<std::string>{"9:a:x", "9:a:y", "9:c:z"}));

  auto wrapped = wrapResolveData(PluginId{"tessel-completions"}, "file:///A.hs", json{{"n", 1}});
  auto back = unwrapResolveData(wrapped);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->plugin.text, "tessel-completions");
  EXPECT_EQ(back->uri, "file:///A.hs");
  EXPECT_EQ(back->data, json({{"n", 1}}));
  // Plain item data has neither plugin_id nor uri, so it is not mistaken for wrapped data.
  EXPECT_FALSE(unwrapResolveData(json{{"n", 1}}));
}

TEST(Plugin, ItemsOfResolvableRequestsCarryThePluginAndTheDocument) {
  EXPECT_EQ(resolveMethodOf("textDocument/codeLens"), "codeLens/resolve");
  EXPECT_EQ(resolvedRequestOf("completionItem/resolve"), "textDocument/completion");
  EXPECT_FALSE(resolveMethodOf("textDocument/hover"));
  PluginId id{"tessel-type-lenses"};
  // The first item's data is an empty array, which still gets wrapped: what counts is that the
  // field is present, not that it holds something.
  json lenses = json::array({json{{"range", 1}, {"data", json::array()}}, json{{"range", 2}}});
  json wrapped = wrapResultData(id, "file:///A.hs", lenses);
  EXPECT_EQ(wrapped[0]["data"], wrapResolveData(id, "file:///A.hs", json::array()));
  EXPECT_FALSE(wrapped[1].contains("data")) << "an item without data gets none";
  // Here the items sit inside a completion list object, so wrapping has to reach into "items" and
  // keep the object around them.
  json list = {{"isIncomplete", false}, {"items", json::array({json{{"data", 7}}})}};
  auto back = unwrapResolveData(wrapResultData(id, "file:///B.hs", list)["items"][0]["data"]);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->uri, "file:///B.hs");
  EXPECT_EQ(back->data, json(7));
}

// The order matters because a later flag can undo an earlier one: a's -Wall must come before b's
// -Wno-all.
TEST(Plugin, DynFlagsChangesApplyLeftFirst) {
  DynFlagsModifications<TestEnv::DynFlags> a, b;
  a.dynFlagsModifyGlobal = [](TestEnv::DynFlags d) {
    d.push_back("-Wall");
    return d;
  };
  b.dynFlagsModifyGlobal = [](TestEnv::DynFlags d) {
    d.push_back("-Wno-all");
    return d;
  };
  auto ab = combineDynFlags(a, b);
  EXPECT_EQ(ab.dynFlagsModifyGlobal({}), (TestEnv::DynFlags{"-Wall", "-Wno-all"}));
  // Neither side set a parser change, so the combined one must hand the flags back unchanged.
  EXPECT_EQ(ab.dynFlagsModifyParser({"x"}), (TestEnv::DynFlags{"x"}));
}

TEST(Logger, MappingKeepsPriorityAndFiltering) {
  struct Outer {
    std::string text;
  };
  std::vector<std::pair<Priority, std::string>> seen;
  Recorder<Outer> outer(
      [&](const WithPriority<Outer>& r) { seen.emplace_back(r.priority, r.payload.text); });
  // The mapped recorder accepts ints and hands Outer values to the filtered one. The priority must
  // survive the mapping, since the filter behind it decides by it: Debug is dropped and Warning
  // arrives as "n=2".
  auto inner = cmapWithPrio<int, Outer>([](int n) { return Outer{"n=" + std::to_string(n)}; },
                                        atLeast(Priority::Info, outer));
  logWith(inner, Priority::Debug, 1);
  logWith(inner, Priority::Warning, 2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(Priority::Warning, std::string("n=2")));
  // Continuation lines are indented by four spaces, which keeps them visibly part of their record.
  EXPECT_EQ(formatRecord(Priority::Error, "a\nb"), "[Error] a\n    b\n");
}

// Numeric escapes are code points in three bases: \x41, \o102 and \67 are 65, 66 and 67, so "ABC".
// Control characters stay escaped. \SO\&H keeps its \& because without it the text would read as
// \SOH, a different character.
TEST(Unescape, HaskellEscapes) {
  // In the \1234\&5 row the \& has done its work once the number is decoded, so it disappears. The
  // expected C++ literal is split before the 5, because a hex escape would otherwise swallow that
  // digit.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"\"\\1087\\1088\\1080\"", "\"при\""},
      {"foo :: Proxy \"caf\\233\" -> Int", "foo :: Proxy \"café\" -> Int"},
      {"\"\\x41\\o102\\67\\SOH\\&\\^A\"", "\"ABC\\SOH\\&\\^A\""},
      {"\"\\SO\\&H\"", "\"\\SO\\&H\""},
      {"\"\\1234\\&5\"", "\"\xd3\x92"
                         "5\""},
      {"\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"\"gap\\   \\here\"", "\"gaphere\""},
      {"no literals: a -> b", "no literals: a -> b"},
      {"'\"' :: Char", "'\"' :: Char"},
      {"\"\\q\"", std::nullopt},
      {"\"unterminated", std::nullopt},
      {"\"\\1114112\"", std::nullopt},
  };
  // An empty result stands for malformed input: an unknown escape, a missing closing quote, or
  // 1114112, which is 0x110000 and one past the last Unicode code point. The quote in a character
  // literal must not open a string, so that row comes back unchanged.
  for (const auto& c : cases)
    EXPECT_EQ(unescape(c.in), c.out) << c.in;
  // The body form decodes line feeds and quotes as well, since its result is a value and need not
  // be read as a literal again.
  EXPECT_EQ(unescapeLiteralBody("a\\nb\\\""), "a\nb\"");
}

} // namespace

namespace {

TEST(Logger, PrettyRecorderWritesWholeRecords) {
  std::vector<std::string> out;
  // The formatter puts a line break inside the message. The sink must still be called once, with
  // the second line indented under the priority tag and a closing line feed.
  auto rec = prettyRecorder<std::string>(
      [](const std::string& m) {
        return pretty::text("plugin:") + pretty::hardline() + pretty::text(m);
      },
      [&](const std::string& line) { out.push_back(line); });
  logWith(rec, Priority::Info, std::string("loaded"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "[Info] plugin:\n    loaded\n");
}

} // namespace
