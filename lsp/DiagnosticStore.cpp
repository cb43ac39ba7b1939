// The total order of diagnostics and the per-document store item.
#include "lsp/DiagnosticStore.hpp"

#include <algorithm>
#include <tuple>

namespace lsp {

namespace {

// JSON values compare by their canonical text, which is a total order.
std::optional<std::string> dataKey(const std::optional<nlohmann::json>& d) {
  // Absent data stays absent instead of becoming text, so it orders before present data and
  // differs from a JSON null.
  if (!d) return std::nullopt;
  return d->dump();
}

auto relatedKey(const DiagnosticRelatedInformation& r) {
  return std::tie(r.location, r.message);
}

bool relatedLess(const std::optional<std::vector<DiagnosticRelatedInformation>>& a,
                 const std::optional<std::vector<DiagnosticRelatedInformation>>& b) {
  // Settles the absent cases before either list is dereferenced: absent orders before present, and
  // two absent lists are equivalent.
  if (!a || !b) return !a && b.has_value();
  return std::lexicographical_compare(
      a->begin(), a->end(), b->begin(), b->end(),
      [](const auto& x, const auto& y) { return relatedKey(x) < relatedKey(y); });
}

} // namespace

// A field added to Diagnostic must join one of the keys compared here, or diagnostics that differ
// only in it would count as equivalent.
bool diagnosticLess(const Diagnostic& a, const Diagnostic& b) {
  auto href = [](const Diagnostic& d) {
    return d.codeDescription ? std::optional<Uri>(d.codeDescription->href) : std::nullopt;
  };
  auto ka = std::make_tuple(a.range, a.severity, a.code, href(a), a.source, a.message, a.tags);
  auto kb = std::make_tuple(b.range, b.severity, b.code, href(b), b.source, b.message, b.tags);
  // The plain fields decide first, so JSON is turned into text only when everything else ties.
  if (ka != kb) return ka < kb;
  // Asking in both directions tells "greater" from "equivalent"; only equivalent lists go on to
  // the data.
  if (relatedLess(a.relatedInformation, b.relatedInformation)) return true;
  if (relatedLess(b.relatedInformation, a.relatedInformation)) return false;
  return dataKey(a.data) < dataKey(b.data);
}

void sortDiagnostics(std::vector<Diagnostic>& diagnostics) {
  std::stable_sort(diagnostics.begin(), diagnostics.end(), DiagnosticLess{});
}

std::vector<Diagnostic> allDiagnostics(const StoreItem& item) {
  std::vector<Diagnostic> out;
  for (const auto& [source, list] : item.diagnosticsBySource)
    out.insert(out.end(), list.begin(), list.end());
  return out;
}

} // namespace lsp
