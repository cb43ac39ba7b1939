// Diagnostics as they travel through the system (`FileDiagnostic`: the file,
// whether the client sees it, the protocol diagnostic), builders for failures
// that are not compiler messages, and the six-field text rendering that logs
// and traces show.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "lsp/Types.hpp"
#include "pretty/Doc.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Types {

// Whether a diagnostic is shown to the client; `ShowDiag` orders first.
enum class ShowDiagnostic { ShowDiag, HideDiag };

// "ShowDiag" or "HideDiag" (never parenthesised).
std::string_view show(ShowDiagnostic s);

struct FileDiagnostic {
  NormalizedFilePath file;
  ShowDiagnostic visibility = ShowDiagnostic::ShowDiag;
  lsp::Diagnostic diagnostic;

  friend bool operator==(const FileDiagnostic&, const FileDiagnostic&) = default;
};

// A visible error at `noRange` with source "compiler".
FileDiagnostic ideErrorText(const NormalizedFilePath& file, std::string message);

// A visible diagnostic at `noRange` with the given source and severity.
FileDiagnostic ideErrorWithSource(std::optional<std::string> source,
                                  std::optional<lsp::DiagnosticSeverity> severity,
                                  const NormalizedFilePath& file, std::string message);

// Six labelled fields (File, Hidden, Range, Source, Severity, Message), the
// message reflowed and annotated with its severity's colour.
pretty::Doc prettyDiagnostic(const FileDiagnostic& d);

// The diagnostics one after another, laid out at width 80, ribbon 0.9.
std::string showDiagnostics(const std::vector<FileDiagnostic>& ds);

// The same at width 100, ribbon 1.0, each message in ANSI colour.
std::string showDiagnosticsColored(const std::vector<FileDiagnostic>& ds);

} // namespace Ruvudizaraz::ODU::Types
