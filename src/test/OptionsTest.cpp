/*
 * Pins the default IDE options, the reading of the client's progress capability, and the
 * conversions of a two-valued enumeration. Options that are functions are called with small
 * inputs, since only their results can be compared. The conversions answer either a value or an
 * error text, so the checks pick the expected alternative with std::get, which throws if the other
 * one is held.
 */
#include "Ruvudizaraz/ODU/Types/Options.hpp"

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace Ruvudizaraz::ODU::Types;
using Ruvudizaraz::ODU::Core::GetFileContents;

TEST(IdeOptions, Defaults) {
  // Counts runs of the session callback, to show that building the options stores it without
  // calling it.
  int calls = 0;
  auto o = defaultIdeOptions([&](vesk::graph::Action&) {
    ++calls;
    return IdeGhcSession{};
  });
  ASSERT_TRUE(o.optGhcSession);
  EXPECT_EQ(calls, 0); // only run by the session rule
  EXPECT_EQ(o.optExtensions, (std::vector<std::string>{"hs", "lhs"}));
  EXPECT_EQ(o.optKeywords.size(), 31u);
  // The keyword list keeps its duplicate: both occurrences of "hiding" are among the 31 counted
  // above.
  EXPECT_EQ(std::count(o.optKeywords.begin(), o.optKeywords.end(), "hiding"), 2);
  EXPECT_EQ(o.optMaxDirtyAge, 100);
  EXPECT_TRUE(o.optDefer.value);
  EXPECT_FALSE(o.optTesting.value);
  EXPECT_TRUE(o.optCheckProject());
  EXPECT_EQ(o.optCheckParents(), vesk::plugin::CheckParents::CheckOnSave);
  EXPECT_EQ(o.optProgressStyle, ProgressReportingStyle::Explicit);
  EXPECT_TRUE(o.optRunSubset);
  EXPECT_FALSE(o.optShakeProfiling);
  // The default modification leaves the flags alone, which shows in equal renderings of the result
  // and of fresh flags.
  auto flags = o.optModifyDynFlags(vesk::plugin::Config{}).dynFlagsModifyGlobal(ghc::DynFlags{});
  EXPECT_EQ(flags.render(), ghc::DynFlags{}.render());

  ghc::ParsedModule m;
  // Two blank imports make the module distinguishable from an empty one, so finding two afterwards
  // shows that the preprocessor passed it through.
  m.imports.resize(2);
  auto pre = o.optPreprocessor(m);
  EXPECT_TRUE(pre.preprocWarnings.empty() && pre.preprocErrors.empty());
  EXPECT_EQ(pre.preprocSource.imports.size(), 2u);
  EXPECT_EQ(o.optPkgLocationOpts.optLocateHieFile("base", "Data.Maybe"), std::nullopt);
  EXPECT_EQ(o.optPkgLocationOpts.optLocateSrcFile("base", "Data.Maybe"), std::nullopt);

  // No override: file contents, existence and times are not progress.
  EXPECT_FALSE(o.optSkipProgress);
  EXPECT_TRUE(Ruvudizaraz::ODU::Core::notProgressByDefault<GetFileContents>);
  EXPECT_TRUE(Ruvudizaraz::ODU::Core::notProgressByDefault<Ruvudizaraz::ODU::Core::GetFileExists>);
  EXPECT_FALSE(
      Ruvudizaraz::ODU::Core::notProgressByDefault<Ruvudizaraz::ODU::Core::GetParsedModule>);
}

TEST(IdeOptions, ProgressCapabilityAndHaddockEnum) {
  using nlohmann::json;
  // A missing "window", a missing "workDoneProgress" and an explicit false all mean no support;
  // only the nested true turns it on.
  EXPECT_FALSE(clientSupportsProgress(json::object()).value);
  EXPECT_FALSE(clientSupportsProgress(json{{"window", json::object()}}).value);
  EXPECT_FALSE(clientSupportsProgress(json{{"window", {{"workDoneProgress", false}}}}).value);
  EXPECT_TRUE(clientSupportsProgress(json{{"window", {{"workDoneProgress", true}}}}).value);

  EXPECT_LT(OptHaddockParse::HaddockParse, OptHaddockParse::NoHaddockParse);
  // The tags are 0 and 1, so 2 is the first value above the range and -1 the first below it.
  EXPECT_EQ(std::get<std::string>(toEnumOptHaddockParse(2)),
            "toEnum{OptHaddockParse}: tag (2) is outside of enumeration's range (0,1)");
  EXPECT_TRUE(std::holds_alternative<std::string>(toEnumOptHaddockParse(-1)));
  EXPECT_EQ(std::get<OptHaddockParse>(toEnumOptHaddockParse(1)), OptHaddockParse::NoHaddockParse);
  EXPECT_EQ(std::get<std::string>(succOptHaddockParse(OptHaddockParse::NoHaddockParse)),
            "succ{OptHaddockParse}: tried to take `succ' of last tag in enumeration");
  EXPECT_EQ(std::get<std::string>(predOptHaddockParse(OptHaddockParse::HaddockParse)),
            "pred{OptHaddockParse}: tried to take `pred' of first tag in enumeration");
}
