// Parser runs over strings: success and failure, the failure's messages at
// "<interactive>", and the conversions a plugin reads them through.
#include "Ruvudizaraz/ODU/GHC/Compat/RunParser.hpp"

#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::GHC::Compat {
namespace {

TEST(GHCRunParser, SuccessAndFailureWithTheirMessages) {
  ghc::Interner interner;
  ghc::DynFlags settings;
  auto ok = runParser(settings, interner, "module M where\n\nx :: Int\nx = 1\n");
  ASSERT_TRUE(std::holds_alternative<POk>(ok));
  const auto& parsed = *std::get<POk>(ok).value;
  ASSERT_TRUE(parsed.header);
  EXPECT_FALSE(parsed.declarations.empty());
  EXPECT_FALSE(pFailedWithErrorMessages(ok));

  auto bad = runParser(settings, interner, "module M where\n\nx = (1\n");
  ASSERT_TRUE(std::holds_alternative<PFailed>(bad));
  const PsMessages& ms = std::get<PFailed>(bad).messages;
  ASSERT_FALSE(ms.psErrors.empty());
  EXPECT_TRUE(ms.psWarnings.empty());
  for (const auto& e : ms.psErrors) {
    const auto* span = std::get_if<ghc::RealSrcSpan>(&e.errMsgSpan);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->srcSpanFile.view(), "<interactive>");
    EXPECT_EQ(e.errMsgSeverity, Severity::SevError);
  }
  auto errors = pFailedWithErrorMessages(bad);
  ASSERT_TRUE(errors);
  EXPECT_EQ((*errors)(settings).size(), ms.psErrors.size());
  auto [warnings, rendered] = renderMessages(ms);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(rendered.size(), ms.psErrors.size());

  // A parse failure with nothing reported still matches, with no errors.
  auto empty = pFailedWithErrorMessages(PFailed{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)(settings).empty());
}

} // namespace
} // namespace Ruvudizaraz::ODU::GHC::Compat
