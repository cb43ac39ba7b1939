/*
 * Checks how rule keys, encoded rule results and rule values behave at their edges. Two small key
 * types stand in for real rules, each supplying equality, a hash and a `show` text, which the key
 * functions need to intern a key and print it. The tests then go both ways where they can: key to
 * rule and file, value to bytes and back.
 */
#include "Ruvudizaraz/ODU/Types/Shake.hpp"

#include <gtest/gtest.h>

using namespace Ruvudizaraz::ODU::Types;
using namespace Ruvudizaraz::ODU::Core;

namespace {

struct GetParsedModule {
  bool operator==(const GetParsedModule&) const = default;
  std::string show() const { return "GetParsedModule"; }
};
// Unlike the field-less key above, two of these are equal only when their flags match.
struct GetModificationTime_ {
  bool missingFileDiagnostics = true;
  bool operator==(const GetModificationTime_&) const = default;
  std::string show() const {
    return std::string("GetModificationTime_ {missingFileDiagnostics = ") +
           (missingFileDiagnostics ? "True" : "False") + "}";
  }
};

} // namespace

// A specialization of `std::hash` can't be declared inside the unnamed namespace, so that
// namespace is closed here and reopened for the tests.
template <> struct std::hash<GetParsedModule> {
  size_t operator()(const GetParsedModule&) const { return 1; }
};
template <> struct std::hash<GetModificationTime_> {
  // The flag becomes 0 or 1, so equal keys hash alike; true gives 1, the same as
  // `GetParsedModule`, so the hash alone doesn't separate the two types.
  size_t operator()(const GetModificationTime_& k) const { return k.missingFileDiagnostics; }
};

namespace {

TEST(ShakeTypes, KeysAreInternedAndTakenApart) {
  auto a = lsp::toNormalizedFilePath("/w/A.hs");
  auto b = lsp::toNormalizedFilePath("/w/B.hs");
  auto ka = toKey(GetParsedModule{}, a);
  EXPECT_EQ(ka, toKey(GetParsedModule{}, a));
  EXPECT_NE(ka, toKey(GetParsedModule{}, b));
  EXPECT_EQ(ka.text(), "GetParsedModule; /w/A.hs");
  // With no file, the separator stays and the path after it is empty.
  EXPECT_EQ(toNoFileKey(GetParsedModule{}).text(), "GetParsedModule; ");

  auto back = fromKey<GetParsedModule>(ka);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, a);
  // Asking for the wrong rule type yields nothing, even though the key holds a file.
  EXPECT_FALSE(fromKey<GetModificationTime_>(ka));
  auto kt = fromKeyType(toNoFileKey(GetModificationTime_{false}));
  ASSERT_TRUE(kt);
  EXPECT_EQ(kt->first, std::type_index(typeid(GetModificationTime_)));
  EXPECT_EQ(kt->second, lsp::emptyNormalizedFilePath());
  // A key built from a bare string carries no rule and file to take apart.
  EXPECT_FALSE(fromKeyType(vesk::graph::newKey(std::string("plain"))));
}

TEST(ShakeTypes, ShakeValueEncoding) {
  struct Case {
    ShakeValue v;
    // One tag byte, then the payload unchanged. An empty result is still "r", which keeps it apart
    // from no cutoff, encoded as no bytes.
    std::string bytes;
  } cases[] = {{ShakeNoCutoff{}, ""},
               {ShakeResult{""}, "r"},
               {ShakeResult{"abc"}, "rabc"},
               {ShakeStale{"\x01\x02"}, "s\x01\x02"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encodeShakeValue(c.v), c.bytes);
    auto d = decodeShakeValue(c.bytes);
    ASSERT_TRUE(std::holds_alternative<ShakeValue>(d));
    EXPECT_EQ(std::get<ShakeValue>(d), c.v);
  }
  // Tags are case-sensitive: "R" is rejected, and the error quotes the input.
  auto bad = decodeShakeValue("Rx");
  ASSERT_TRUE(std::holds_alternative<ShakeValueDecodeError>(bad));
  EXPECT_EQ(std::get<ShakeValueDecodeError>(bad).message, "Failed to parse shake value \"Rx\"");
  // A missing payload gives no cutoff, whichever wrapper was asked for.
  EXPECT_EQ(toShakeValue<ShakeStale>(std::nullopt), ShakeValue(ShakeNoCutoff{}));
  EXPECT_EQ(toShakeValue<ShakeResult>("x"), ShakeValue(ShakeResult{"x"}));
  EXPECT_EQ(showShakeValue(ShakeResult{"a\"b"}), "ShakeResult \"a\\\"b\"");
}

TEST(ShakeTypes, ValuesAndBadDependency) {
  Value<int> ok = Succeeded<int>{VFSVersion{3}, 7};
  Value<int> stale = Stale<int>{std::nullopt, ModificationTime{5}, 8};
  Value<int> failed = Failed{true};
  EXPECT_EQ(currentValue(ok), 7);
  // The stale value does hold 8, but only a succeeded one counts as current.
  EXPECT_EQ(currentValue(stale), std::nullopt);
  EXPECT_EQ(currentValue(failed), std::nullopt);
  auto shown = [](const Value<int>& v) {
    return showValue(v, [](int x) { return std::to_string(x); });
  };
  EXPECT_EQ(shown(ok), "Succeeded (Just (VFSVersion 3)) 7");
  EXPECT_EQ(shown(stale), "Stale Nothing (Just (ModificationTime 5)) 8");
  EXPECT_EQ(shown(failed), "Failed True");
  EXPECT_EQ(currentValue(mapValue(ok, [](int x) { return x * 2; })), 14);

  // The quotes inside the key must come out escaped in `what()`.
  BadDependency e("GetModIface; /w/\"A\".hs");
  EXPECT_STREQ(e.what(), "BadDependency \"GetModIface; /w/\\\"A\\\".hs\"");
  EXPECT_TRUE(isBadDependency(std::make_exception_ptr(e)));
  EXPECT_FALSE(isBadDependency(std::make_exception_ptr(std::runtime_error("x"))));
}

} // namespace
