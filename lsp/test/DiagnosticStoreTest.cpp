// The total order of diagnostics agrees with their equality.
#include "lsp/DiagnosticStore.hpp"

#include <gtest/gtest.h>

namespace lsp {
namespace {

// Builds a base diagnostic and eleven variants that each change one field, then compares every
// pair both ways: exactly one direction must be less, and the two must be unequal. A field that
// the ordering ignored would make both directions false and fail here. Sorting and flattening a
// store item are then checked against fixed results.
TEST(DiagnosticStore, OrderIsTotalAndAgreesWithEquality) {
  Diagnostic base;
  base.range = Range{{1, 2}, {1, 5}};
  base.message = "m";
  std::vector<Diagnostic> ds(12, base);
  ds[1].range.start.character = 1;
  ds[2].severity = DiagnosticSeverity::Error;
  ds[3].severity = DiagnosticSeverity::Hint;
  ds[4].code = DiagnosticCode{std::int32_t{3}};
  ds[5].code = DiagnosticCode{std::string("3")};
  ds[6].source = "typecheck";
  ds[7].message = "n";
  ds[8].tags = std::vector<DiagnosticTag>{DiagnosticTag::Unnecessary};
  ds[9].relatedInformation =
      std::vector<DiagnosticRelatedInformation>{{Location{Uri{"file:///a"}, Range{}}, "here"}};
  ds[10].data = nlohmann::json{{"k", 1}};
  ds[11].data = nlohmann::json(nullptr); // present null differs from absent
  for (std::size_t i = 0; i < ds.size(); ++i) {
    EXPECT_FALSE(diagnosticLess(ds[i], ds[i])) << i;
    for (std::size_t j = 0; j < ds.size(); ++j) {
      if (i == j) continue;
      bool lt = diagnosticLess(ds[i], ds[j]), gt = diagnosticLess(ds[j], ds[i]);
      EXPECT_NE(lt, gt) << i << " vs " << j << ": distinct diagnostics are strictly ordered";
      EXPECT_NE(ds[i], ds[j]);
    }
  }
  // The repeated entry must survive sorting. Start character 1 precedes 2, and message "m"
  // precedes "n".
  std::vector<Diagnostic> sorted = {ds[7], ds[1], base, ds[7]};
  sortDiagnostics(sorted);
  EXPECT_EQ(sorted, (std::vector<Diagnostic>{ds[1], base, ds[7], ds[7]}));

  // The group without a source comes out first although it is listed second.
  StoreItem item{std::int32_t{3}, {{std::string("b"), {ds[1]}}, {std::nullopt, {ds[2]}}}};
  EXPECT_EQ(allDiagnostics(item), (std::vector<Diagnostic>{ds[2], ds[1]}));
}

} // namespace
} // namespace lsp
