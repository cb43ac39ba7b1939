// Completion resolve inside the build service, over a real session of the
// installed GHC: the type and documentation of a package name read from its
// interface (the type compared with what GHCi prints for it), how the
// previous detail and documentation are kept, and the client's data that
// must not reach the file system or the name cache.
#include "CompileTestSupport.hpp"
#include "GhciCommands.hpp"
#include "RuleTestIde.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Support.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Resolve.hpp"
#include "ghc/Process.hpp"
#include "lsp/Uri.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::Plugin::Completions::Resolve {
namespace {

using Core::Shake::IdeResult;
using vesk::graph::Action;
using vesk::plugin::PluginError;

// Blank runs folded to one blank, ends trimmed: GHCi breaks long types at
// its own width.
std::string folded(std::string_view s) {
  // A blank is skipped while the output is empty or already ends in one, so leading blanks vanish
  // and runs shrink to one. " a\n  b " becomes "a b " in the loop and "a b" after the trim.
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

// What `ghc -e ':type +v <name>'` prints after the "::" (`:type` in GHCi 9.6).
std::string ghciType(const std::string& qualifiedName) {
  // The type comes from a separate ghc process, so the expected text does not depend on the code
  // under test. The exit status is not looked at; a failed run shows up as output without " :: ".
  ghc::ProcessSpec spec;
  spec.argv = {"ghc", "-e", GHC::test::ghciTypeCommand() + qualifiedName};
  ghc::ProcessResult r = ghc::runProcess(spec, {});
  // The first " :: " ends the name. The type may hold further "::" in kind annotations, so a
  // search from the back could cut it short. The offset of 4 skips the separator itself.
  std::size_t at = r.stdoutBytes.find(" :: ");
  // A fatal assertion cannot be used in a function that returns a value, so a miss is recorded
  // with both output streams and an empty string goes back to the caller.
  EXPECT_NE(at, std::string::npos) << r.stdoutBytes << r.stderrBytes;
  return at == std::string::npos ? "" : folded(r.stdoutBytes.substr(at + 4));
}

// Runs the resolve handler against a service whose session and documentation map come from the two
// rules below, while the interfaces are those of the installed GHC. The lambdas capture this, so
// the service must be shut down before the fixture goes away.
class CompletionResolveTest : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = project_.cache / "M.hs";
    GHC::test::writeFile(path_, "module M where\nimport Data.List (sortOn)\n");
    vesk::plugin::Recorder<Core::Log> recorder([](const auto&) {});
    Core::Shake::Recorder shake = Core::shakeRecorder(recorder);
    vesk::graph::Rules rules;
    // A document without a session stands for one whose cradle has not
    // loaded yet.
    rules += Core::Shake::define<Core::GhcSessionDeps_>(
        shake,
        [this](Action&, const Core::GhcSessionDeps_&, const lsp::NormalizedFilePath& f)
            -> IdeResult<std::shared_ptr<const ODU::GHC::HscEnvEq>> {
          // The session is tied to this one path. Another file gets a diagnostic and no value,
          // which DocumentWithoutSessionOrFile uses to provoke a stale answer.
          if (f.path != path_.string()) return {{ODU::Types::ideErrorText(f, "no session")}, {}};
          return {{}, project_.session};
        });
    // The module's documentation map holds sortBy (once its module's
    // interface has been read), with a text of its own.
    rules += Core::Shake::define<Core::GetDocMap>(
        shake,
        [this](Action&, const Core::GetDocMap&,
               const lsp::NormalizedFilePath&) -> IdeResult<Core::DocAndKindMap> {
          Core::DocAndKindMap m;
          ghc::Interner t;
          ghc::Module mod{{ghc::UnitKind::RealUnit, {t.intern("base")}, nullptr},
                          {t.intern("Data.OldList")}};
          // The map is keyed by the name that the service's cache holds, so it is looked up there
          // and not made anew. When the cache does not know sortBy yet, the map stays empty and
          // the rule still succeeds.
          if (auto n = state_->shakeExtras->ideNc->lookupOrig(
                  mod, {ghc::NameSpace::VarName, t.intern("sortBy")}))
            m.getDocMap.emplace(*n, std::make_shared<const Spans::SpanDoc>(Spans::SpanDoc{
                                        Spans::SpanDocString{{"From the map."}, {}}}));
          return {{}, std::move(m)};
        });
    auto ide = Core::test::startServiceIde(rules);
    // On failure this leaves SetUp with state_ null. GoogleTest then skips the test body but still
    // runs TearDown, which is why TearDown checks the pointer.
    ASSERT_TRUE(ide) << ide.error().message;
    state_ = std::move(ide).value();
  }
  void TearDown() override {
    if (state_) Core::Service::shutdown(*state_);
  }

  lsp::Uri uri() const { return lsp::filePathToUri(path_.string()); }

  // Builds the data by decoding JSON, the same way a client's request arrives, so cases can carry
  // texts that no real completion would produce. The name is the four-element array of module,
  // unit, namespace code and occurrence; the code is fixed to "v", a variable.
  static Types::CompletionResolveData data(const lsp::Uri& doc, std::string module,
                                           std::string unit, std::string occ,
                                           bool needsType = true) {
    auto d = Types::parseCompletionResolveData(
        texts_, {{"itemFile", doc.getUri},
                 {"itemNeedsType", needsType},
                 {"itemName", {std::move(module), std::move(unit), "v", std::move(occ)}}});
    EXPECT_TRUE(d);
    return std::move(d).value();
  }

  // The document is passed beside the data, whose itemFile is left as it was. A test can therefore
  // name another document without rebuilding the data.
  vesk::plugin::Outcome resolve(const nlohmann::json& item, const Types::CompletionResolveData& d,
                                std::optional<lsp::Uri> doc = std::nullopt) {
    return completionResolveHandler(*state_, vesk::plugin::PluginId{"tessel-completions"}, item,
                                    doc ? *doc : uri(), d, interfaces_);
  }

  // These two counts are how the forged-data test sees side effects: names held by the service's
  // cache, and interfaces read through interfaces_ for that same cache. The handler must be given
  // this interfaces_ object, or the second count would say nothing about it.
  std::size_t cachedNames() const { return state_->shakeExtras->ideNc->externalCount(); }
  std::size_t readInterfaces() { return interfaces_.forNames(state_->shakeExtras->ideNc)->size(); }

  // Static because data() is static and decodes into it.
  static ghc::Interner texts_;
  Core::Compile::test::Project project_;
  std::filesystem::path path_;
  Spans::DocInterfaces interfaces_;
  // Declared last, so it is destroyed before the session, path and interfaces that the rules and
  // the handler refer to.
  std::unique_ptr<Core::Shake::IdeState> state_;
};
ghc::Interner CompletionResolveTest::texts_;

const nlohmann::json sortOnItem = {{"label", "sortOn"}, {"kind", 3}, {"sortText", "07"}};

TEST_F(CompletionResolveTest, PackageNameGetsGhciTypeAndDocumentation) {
  // The data names Data.OldList, where base defines sortOn, while GHCi is asked for
  // Data.List.sortOn, the re-export. Both must give the same type.
  auto out = resolve(sortOnItem, data(uri(), "Data.OldList", "base", "sortOn"));
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(out))
      << vesk::plugin::prettyPluginError(std::get<PluginError>(out));
  // std::get would throw on the wrong alternative, so the assertion above has to come first.
  const auto& item = std::get<nlohmann::json>(out);
  const std::string detail = item.at("detail").get<std::string>();
  // Must be fatal: back() below is undefined on an empty string.
  ASSERT_FALSE(detail.empty());
  EXPECT_EQ(detail.substr(0, 3), ":: ");
  EXPECT_EQ(detail.back(), '\n');
  // Dropping three characters removes ":: ", and folding removes the closing newline, which leaves
  // the bare type as ghciType returns it.
  EXPECT_EQ(folded(detail.substr(3)), ghciType("Data.List.sortOn"));
  EXPECT_EQ(item.at("documentation").at("kind"), "markdown");
  // base's interface carries sortOn's comment.
  EXPECT_NE(item.at("documentation").at("value").get<std::string>().find("Sort a list"),
            std::string::npos)
      << item.dump();
  // Everything else as it came.
  EXPECT_EQ(item.at("label"), "sortOn");
  EXPECT_EQ(item.at("sortText"), "07");
  EXPECT_EQ(item.at("kind"), 3);
}

TEST_F(CompletionResolveTest, DocumentationMapComesFirst) {
  // The item is still labelled sortOn while the data names sortBy, so the answer must follow the
  // data and not the label.
  auto out = resolve(sortOnItem, data(uri(), "Data.OldList", "base", "sortBy"));
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(out));
  const auto& item = std::get<nlohmann::json>(out);
  const std::string doc = item.at("documentation").at("value").get<std::string>();
  EXPECT_NE(doc.find("From the map."), std::string::npos) << doc;
  EXPECT_EQ(doc.find("non-overloaded"), std::string::npos) << doc; // base's own comment
  const std::string detail = item.at("detail").get<std::string>();
  // The documentation came from the map, but the type must still be that of sortBy.
  EXPECT_EQ(folded(detail.substr(3)), ghciType("Data.List.sortBy"));
}

TEST_F(CompletionResolveTest, PreviousDetailAndDocumentation) {
  const auto d = data(uri(), "Data.OldList", "base", "sortOn");
  struct Case {
    std::string what;
    nlohmann::json item;
    bool needsType;
    std::function<void(const nlohmann::json&)> check;
  };
  // Asked once for the whole table, since each call starts a ghc process. The first case's lambda
  // holds it by reference, so it must outlive the loop.
  const std::string sortOn = ghciType("Data.List.sortOn");
  const std::vector<Case> cases = {
      {"the type goes before the previous detail",
       {{"label", "sortOn"}, {"detail", "from Data.List"}},
       true,
       [&](const nlohmann::json& i) {
         std::string detail = i.at("detail").get<std::string>();
         // The first newline ends the type part, so the type itself must be on one line. In "::
         // T\nfrom Data.List" the newline is at 4: the text from 5 on is the previous detail, and
         // substr(3, 1) is "T".
         EXPECT_EQ(detail.substr(detail.find('\n') + 1), "from Data.List");
         EXPECT_EQ(folded(detail.substr(3, detail.find('\n') - 3)), sortOn);
       }},
      {"no type asked: the detail stays",
       {{"label", "sortOn"}, {"detail", "from Data.List"}},
       false,
       [](const nlohmann::json& i) { EXPECT_EQ(i.at("detail"), "from Data.List"); }},
      {"no type asked, no detail: none",
       {{"label", "sortOn"}},
       false,
       [](const nlohmann::json& i) { EXPECT_FALSE(i.contains("detail")); }},
      {"previous markdown is the first section",
       {{"label", "sortOn"}, {"documentation", {{"kind", "markdown"}, {"value", "*old*"}}}},
       true,
       [](const nlohmann::json& i) {
         std::string v = i.at("documentation").at("value").get<std::string>();
         // rfind with position 0 can match only at the start, so this is a prefix test: the old
         // text must come first, directly followed by the separator.
         EXPECT_EQ(v.rfind(std::string("*old*") + std::string(lsp::sectionSeparator), 0), 0u) << v;
       }},
      {"a plain string is dropped",
       {{"label", "sortOn"}, {"documentation", "plain old"}},
       true,
       [](const nlohmann::json& i) {
         // The old value here is a bare string and not an object with a kind. The answer must have
         // the object form all the same, with none of the old text in it.
         EXPECT_EQ(i.at("documentation").at("kind"), "markdown");
         EXPECT_EQ(i.at("documentation").at("value").get<std::string>().find("plain old"),
                   std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy for each case, so that one case's needsType does not carry over to the next.
    Types::CompletionResolveData dd = d;
    dd.itemNeedsType = c.needsType;
    auto out = resolve(c.item, dd);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(out));
    c.check(std::get<nlohmann::json>(out));
  }
}

// Forged data: a unit the session does not know, module names that are
// paths, occurrences that are no names, and names that exist nowhere. None
// reads an interface or adds a name to the cache.
TEST_F(CompletionResolveTest, ForgedDataReadsNothingAndAddsNoName) {
  // sortOn's own module is read first, so that names it already holds are
  // not what keeps the count still.
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(
      resolve(sortOnItem, data(uri(), "Data.OldList", "base", "sortOn"))));
  // Both baselines are taken after the successful resolve above, and the loop compares with them
  // after each case.
  const std::size_t names = cachedNames();
  const std::size_t ifaces = readInterfaces();
  struct Case {
    std::string module, unit, occ;
    bool refused; // answered as invalid parameters; else empty documentation
  };
  // GHC turns the dots of a module name into directory separators, so ".etc.passwd" would become
  // "/etc/passwd". Malformed texts and unknown units are refused. A well-formed name that does not
  // exist, such as "+++++", gets an ordinary item with empty documentation.
  const std::vector<Case> cases = {
      {"Data.OldList", "evil-1.0", "sortOn", true},
      {"Data.OldList", "../../../etc", "sortOn", true},
      {".etc.passwd", "base", "root", true},
      {"..etc.passwd", "main", "root", true},
      {"Data/OldList", "base", "sortOn", true},
      {"Data.OldList", "base", "../x", true},
      {"Data.OldList", "base", "two words", true},
      {"Data.OldList", "base", "", true},
      {"Data.OldList", "base", "noSuchNameAnywhere", false},
      {"Data.OldList", "base", "+++++", false},
      {"No.Such.Module", "main", "thing", false},
      {"No.Such.Module", "base", "thing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + " " + c.unit + " " + c.occ);
    auto out = resolve(sortOnItem, data(uri(), c.module, c.unit, c.occ));
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<PluginError>(out));
      EXPECT_TRUE(
          std::holds_alternative<vesk::plugin::PluginInvalidParams>(std::get<PluginError>(out)));
    } else {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(out));
      const auto& item = std::get<nlohmann::json>(out);
      // Compared as a whole object: the markdown form stays even with nothing to say, and no
      // detail is added because no type was found.
      EXPECT_EQ(item.at("documentation"), nlohmann::json({{"kind", "markdown"}, {"value", ""}}));
      EXPECT_FALSE(item.contains("detail"));
    }
    // Checked inside the loop, so the trace names the case that moved a count.
    EXPECT_EQ(cachedNames(), names);
    EXPECT_EQ(readInterfaces(), ifaces);
  }
}

TEST_F(CompletionResolveTest, DocumentWithoutSessionOrFile) {
  const auto d = data(uri(), "Data.OldList", "base", "sortOn");
  // Other.hs is not the path the session rule serves, so the rule gives no value and the handler
  // must answer with a stale resolve. The data is the same that resolves well for M.hs.
  auto stale = resolve(sortOnItem, d, lsp::filePathToUri((project_.cache / "Other.hs").string()));
  ASSERT_TRUE(std::holds_alternative<PluginError>(stale));
  EXPECT_TRUE(
      std::holds_alternative<vesk::plugin::PluginStaleResolve>(std::get<PluginError>(stale)));
  // This URI has no file scheme, so there is no path to look up a session for. The error must
  // differ in kind from the stale one above; which kind it is stays open.
  auto notFile = resolve(sortOnItem, d, lsp::Uri{"untitled:Untitled-1"});
  ASSERT_TRUE(std::holds_alternative<PluginError>(notFile));
  EXPECT_FALSE(
      std::holds_alternative<vesk::plugin::PluginStaleResolve>(std::get<PluginError>(notFile)));
}

TEST(CompletionResolveNames, OccurrenceTexts) {
  // Covers identifiers with primes or a trailing hash, operators, the bracketed built-in names and
  // one non-ASCII letter, given as its two UTF-8 bytes.
  for (const char* good : {"sortOn", "Map", "x'", "_", "foldl'", "<$>", ".", ":|", "I#", "(,)",
                           "[]", "()", "(#,#)", "->", "\xce\xbb"})
    EXPECT_TRUE(isOccurrenceText(good)) << good;
  // These are empty, qualified, or a mix of identifier and operator characters; "x#y" shows that a
  // hash may not stand in the middle. The last two are not valid UTF-8: bytes that cannot occur,
  // and a lead byte without its continuation.
  for (const char* bad :
       {"", "a b", "../x", "a.b", "x+", "1x", "x#y", "(", "\"", "a\nb", "\xff\xfe", "\xce"})
    EXPECT_FALSE(isOccurrenceText(bad)) << bad;
}

} // namespace
} // namespace Ruvudizaraz::ODU::Plugin::Completions::Resolve
