// Parsing a summary's text with the in-process parser.
#include "Ruvudizaraz/ODU/Core/Compile/Parse.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/HeaderScan.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/Parse.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;

// The file name of a line marker ("# 12 \"dir/a.h\" 2"), unescaped.
std::optional<std::string> markerFile(std::string_view line) {
  // The text must begin with a hash and a space, so "#include" and "#line" lines are turned away
  // here. The number between the hash and the quote is not checked.
  if (line.substr(0, 2) != "# ") return std::nullopt;
  std::size_t q = line.find('"');
  if (q == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = q + 1; i < line.size(); ++i) {
    char c = line[i];
    // A backslash gives the character after it as it stands, so an escaped quote stays in the name
    // instead of ending it.
    if (c == '\\' && i + 1 < line.size()) {
      out.push_back(line[++i]);
      continue;
    }
    if (c == '"') return out;
    out.push_back(c);
  }
  // The closing quote never came, so the cut-off name is dropped.
  return std::nullopt;
}

// Works on the text alone, without asking the disk: "a/./b/../c.h" becomes "a/c.h", and symbolic
// links are not resolved.
std::string normalise(const std::string& p) {
  std::string n = fs::path(p).lexically_normal().string();
  return n.empty() ? p : n;
}

} // namespace

std::vector<fs::path> extraSourceFiles(std::string_view text, const std::string& path,
                                       const std::optional<std::string>& tmpDir,
                                       const std::optional<std::string>& sourceFile) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // On a last line without a newline, npos serves as the length and substr takes the rest; start
    // then becomes the text's size, which ends the loop.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (auto f = markerFile(line)) names.push_back(*f);
  }
  const std::string self = normalise(path);
  const std::optional<std::string> own =
      sourceFile ? std::optional<std::string>(normalise(*sourceFile)) : std::nullopt;
  std::vector<fs::path> out;
  std::vector<std::string> seen;
  for (const auto& raw : names) {
    // Tested on the raw name, since the tool's own names are no paths.
    if (raw.rfind("<", 0) == 0) continue;
    std::string n = normalise(raw);
    if (n == self || (own && n == *own)) continue;
    // Every string starts with the empty string, so without the empty test an empty tmpDir would
    // drop every name.
    if (tmpDir && !tmpDir->empty() && n.rfind(*tmpDir, 0) == 0) continue;
    if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
    // Recorded before the disk is asked, so a missing file named by many markers is looked up
    // once.
    seen.push_back(n);
    std::error_code ec;
    if (fs::exists(n, ec) && !fs::is_directory(n, ec) && !ec) out.emplace_back(n);
  }
  return out;
}

std::pair<std::vector<Types::FileDiagnostic>, std::optional<ParsedModule>>
parseModule(const Types::IdeOptions& options, const GHC::Compat::HscEnv&, const std::string& path,
            std::shared_ptr<const GHC::ModSummary> summary) {
  const std::string& text = GHC::msHsppBuf(*summary);
  // The summary parsed this very text for its header; line markers blanked,
  // the grammar reads only Haskell, at the same offsets.
  std::shared_ptr<const ghc::ParsedModule> parsed = summary->ms_parsed;
  // Parses afresh only when the summary carries no parse of its own.
  if (!parsed)
    parsed =
        std::make_shared<const ghc::ParsedModule>(ghc::parseModuleText(markLines(text, path).text));
  std::vector<Types::FileDiagnostic> diagnostics;
  if (options.optPreprocessor) {
    // The hook gets the parse read-only and answers with its own source, so the parse shared with
    // the summary stays unchanged. Any error ends here without a module, and the hook's warnings
    // are then not returned.
    Types::IdePreprocessedSource pre = options.optPreprocessor(*parsed);
    if (!pre.preprocErrors.empty())
      return {GHC::diagFromStrings(GHC::noTexts(), std::string(sourceParser),
                                   lsp::DiagnosticSeverity::Error, pre.preprocErrors),
              std::nullopt};
    diagnostics = GHC::diagFromStrings(GHC::noTexts(), std::string(sourceParser),
                                       lsp::DiagnosticSeverity::Warning, pre.preprocWarnings);
    parsed = std::make_shared<const ghc::ParsedModule>(std::move(pre.preprocSource));
  }
  std::optional<std::string> source;
  if (summary->ms_location.hsFile) source = summary->ms_location.hsFile->string();
  ParsedModule pm;
  // Must come before the move below: text refers into the summary, and the summary pointer is null
  // once moved from.
  pm.pm_extra_src_files = extraSourceFiles(text, path, summary->ms_hspp_opts.tmpDir, source);
  pm.pm_mod_summary = std::move(summary);
  pm.pm_parsed_source = std::move(parsed);
  return {std::move(diagnostics), std::move(pm)};
}

} // namespace Ruvudizaraz::ODU::Core::Compile
