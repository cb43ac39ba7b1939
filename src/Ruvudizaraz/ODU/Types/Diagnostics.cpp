// Diagnostics: builders and the six-field rendering.
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"

namespace Ruvudizaraz::ODU::Types {
namespace {

using pretty::Doc;

// A label (nine characters, blanks included) and its value: on one line when
// they fit, else the value below the label, indented by two.
Doc field(std::string_view label, Doc value) {
  return pretty::nest(2, pretty::sep({pretty::text(label), std::move(value)}));
}

// A diagnostic without a severity is coloured as an error.
pretty::Color severityColor(std::optional<lsp::DiagnosticSeverity> s) {
  switch (s.value_or(lsp::DiagnosticSeverity::Error)) {
  case lsp::DiagnosticSeverity::Error:
    return pretty::Color::Red;
  case lsp::DiagnosticSeverity::Warning:
    return pretty::Color::Yellow;
  case lsp::DiagnosticSeverity::Information:
    return pretty::Color::Blue;
  case lsp::DiagnosticSeverity::Hint:
    return pretty::Color::Magenta;
  }
  // Reached only by a value outside the four enumerators, for instance one cast from a number.
  return pretty::Color::Red;
}

// Each line of the message a reflowed paragraph; a final line feed starts no
// further line.
Doc messageDoc(std::string_view message) {
  // Blank lines are kept as empty paragraphs: "a\n\nb\n" gives "a", "" and "b", and the loop then
  // ends because start equals the size, 5. An empty message gives no paragraph.
  std::vector<Doc> paragraphs;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    // The last line may lack a line feed; it then runs to the end of the text, and start passes
    // the size, which ends the loop.
    if (end == std::string_view::npos) end = message.size();
    paragraphs.push_back(pretty::reflow(message.substr(start, end - start)));
    start = end + 1;
  }
  return pretty::vcat(paragraphs);
}

// Both text renderings go through this document, so they differ only in renderer and layout
// options.
Doc diagnosticsDoc(const std::vector<FileDiagnostic>& ds) {
  std::vector<Doc> docs;
  docs.reserve(ds.size());
  for (const auto& d : ds)
    docs.push_back(prettyDiagnostic(d));
  return pretty::vcat(docs);
}

} // namespace

std::string_view show(ShowDiagnostic s) {
  return s == ShowDiagnostic::ShowDiag ? "ShowDiag" : "HideDiag";
}

FileDiagnostic ideErrorText(const NormalizedFilePath& file, std::string message) {
  return ideErrorWithSource(std::string("compiler"), lsp::DiagnosticSeverity::Error, file,
                            std::move(message));
}

// An absent source or severity is stored as absent, not replaced by a default; only the rendering
// fills in a severity.
FileDiagnostic ideErrorWithSource(std::optional<std::string> source,
                                  std::optional<lsp::DiagnosticSeverity> severity,
                                  const NormalizedFilePath& file, std::string message) {
  lsp::Diagnostic d;
  d.range = noRange;
  d.severity = severity;
  d.source = std::move(source);
  d.message = std::move(message);
  return FileDiagnostic{file, ShowDiagnostic::ShowDiag, std::move(d)};
}

Doc prettyDiagnostic(const FileDiagnostic& fd) {
  const lsp::Diagnostic& d = fd.diagnostic;
  // The same default as in severityColor, so the printed severity and the colour of the message
  // agree.
  auto severity = d.severity.value_or(lsp::DiagnosticSeverity::Error);
  // Each label is padded to nine characters so that the values line up in one column; a new label
  // has to keep that width. A missing source still gets its line, with an empty value.
  return pretty::vcat({
      field("File:    ", pretty::text(lsp::fromNormalizedFilePath(fd.file))),
      field("Hidden:  ", pretty::text(fd.visibility == ShowDiagnostic::ShowDiag ? "no" : "yes")),
      field("Range:   ",
            pretty::text(showPosition(d.range.start) + "-" + showPosition(d.range.end))),
      field("Source:  ", d.source ? pretty::text(*d.source) : pretty::emptyDoc()),
      field("Severity:", pretty::text(lsp::show(severity))),
      field("Message: ",
            pretty::annotate(pretty::colorVivid(severityColor(d.severity)), messageDoc(d.message))),
  });
}

// The colour annotation is part of the document here too; the plain renderer is what this output
// relies on to leave it out.
std::string showDiagnostics(const std::vector<FileDiagnostic>& ds) {
  return pretty::renderPlain(diagnosticsDoc(ds), pretty::LayoutOptions{80, 0.9});
}

std::string showDiagnosticsColored(const std::vector<FileDiagnostic>& ds) {
  return pretty::renderAnsi(diagnosticsDoc(ds), pretty::LayoutOptions{100, 1.0});
}

} // namespace Ruvudizaraz::ODU::Types
