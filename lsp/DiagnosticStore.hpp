// What a server keeps per document before publishing diagnostics: the
// document version and one list per diagnostic source, each kept sorted by a
// total order of diagnostics that agrees with their equality.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include "lsp/Types.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lsp {

// A total order of diagnostics: two diagnostics are equivalent exactly when
// they are equal. Range first, so sorted lists read top to bottom.
bool diagnosticLess(const Diagnostic& a, const Diagnostic& b);

struct DiagnosticLess {
  bool operator()(const Diagnostic& a, const Diagnostic& b) const { return diagnosticLess(a, b); }
};

// Diagnostics of one document. Sources order absent first, then by text.
struct StoreItem {
  std::optional<std::int32_t> version;
  std::map<std::optional<std::string>, std::vector<Diagnostic>> diagnosticsBySource;
};

// Sorts one source's list in place by `diagnosticLess` (equal ones all stay).
void sortDiagnostics(std::vector<Diagnostic>& diagnostics);

// Every list of the item, concatenated in source order.
std::vector<Diagnostic> allDiagnostics(const StoreItem& item);

} // namespace lsp
