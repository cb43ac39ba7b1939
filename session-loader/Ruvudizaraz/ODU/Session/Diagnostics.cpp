// Rendering of cradle errors.
#include "Ruvudizaraz/ODU/Session/Diagnostics.hpp"

#include "hie-bios/Cradle.hpp"
#include "pretty/Show.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace Ruvudizaraz::ODU::Session {

namespace {

// Elements are joined by a bare comma, and an empty list gives "[]".
std::string showStrings(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i)
    out += (i ? "," : "") + pretty::showString(xs[i]);
  return out + "]";
}

// Finds the first line that starts with the prefix; a match further into a line does not count.
// The pointer refers into the caller's vector, so it holds only while that vector lives unchanged.
const std::string* lineAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return &l;
  return nullptr;
}

} // namespace

nlohmann::json toJson(const CradleErrorDetails& d) {
  return nlohmann::json{{"cabalProjectFiles", d.cabalProjectFiles}};
}

// Checks from the outside in and answers with the text of the first mismatch. Other keys in the
// object are ignored, and an empty array is accepted.
std::variant<CradleErrorDetails, std::string> cradleErrorDetailsFromJson(const nlohmann::json& j) {
  const std::string prefix =
      "parsing Ruvudizaraz.ODU.Session.Diagnostics.CradleErrorDetails(CradleErrorDetails) failed, ";
  if (!j.is_object()) return prefix + "expected Object, but encountered " + j.type_name();
  auto it = j.find("cabalProjectFiles");
  if (it == j.end()) return prefix + "key \"cabalProjectFiles\" not found";
  if (!it->is_array()) return prefix + "expected Array, but encountered " + it->type_name();
  CradleErrorDetails d;
  for (const auto& e : *it) {
    // One element that is not a string rejects the whole value, and the files gathered so far are
    // dropped.
    if (!e.is_string()) return prefix + "expected String, but encountered " + e.type_name();
    d.cabalProjectFiles.push_back(e.get<std::string>());
  }
  return d;
}

std::string showCradleErrorDetails(const CradleErrorDetails& d) {
  return "CradleErrorDetails {cabalProjectFiles = " + showStrings(d.cabalProjectFiles) + "}";
}

// All three marker lines must be there, in whatever order; otherwise the error is not taken for
// this kind and the caller falls back to other checks.
std::optional<MultiCradleErr> parseMultiCradleErr(const std::vector<std::string>& lines) {
  const std::string* multi = lineAfter(lines, "Multi Cradle: ");
  const std::string* pwd = lineAfter(lines, "pwd: ");
  const std::string* file = lineAfter(lines, "filepath: ");
  if (!multi || !pwd || !file) return std::nullopt;
  // 5 and 10 are the lengths of "pwd: " and "filepath: ", so "pwd: /w" leaves "/w". Changing a
  // prefix above means changing its number here.
  MultiCradleErr e{pwd->substr(5), file->substr(10), {}};
  for (const auto& l : lines) {
    // The size test comes first because front and back need a non-empty line, and size minus 2
    // must not wrap below zero.
    if (l.size() < 2 || l.front() != '(' || l.back() != ')') continue;
    std::string inner = l.substr(1, l.size() - 2);
    auto comma = inner.find(',');
    // Exactly one comma is required: "(a,b)" becomes the pair a and b, while "(a)" and "(a,b,c)"
    // are skipped. Blanks around the comma are kept as part of the names.
    if (comma == std::string::npos || inner.find(',', comma + 1) != std::string::npos) continue;
    e.mcPrefixes.emplace_back(inner.substr(0, comma), inner.substr(comma + 1));
  }
  return e;
}

// The general explanation comes first, then a blank line, then one "prefix - cradle" line for each
// known prefix.
std::vector<std::string> multiCradleErrMessage(const MultiCradleErr& e) {
  auto lines = unknownModuleMessage(e.mcFilePath);
  lines.emplace_back();
  for (const auto& [prefix, cradle] : e.mcPrefixes)
    lines.push_back(prefix + " - " + cradle);
  return lines;
}

std::string showMultiCradleErr(const MultiCradleErr& e) {
  std::string prefixes = "[";
  for (std::size_t i = 0; i < e.mcPrefixes.size(); ++i)
    prefixes += std::string(i ? "," : "") + "(" + pretty::showString(e.mcPrefixes[i].first) + "," +
                pretty::showString(e.mcPrefixes[i].second) + ")";
  prefixes += "]";
  return "MultiCradleErr {mcPwd = " + pretty::showString(e.mcPwd) +
         ", mcFilePath = " + pretty::showString(e.mcFilePath) + ", mcPrefixes = " + prefixes + "}";
}

std::vector<std::string> unknownModuleMessage(const std::string& file) {
  return {"Loading the module '" + file + "' failed.",
          "",
          "It may not be listed in your .cabal file!",
          "Perhaps you need to add `" + std::filesystem::path(file).stem().string() +
              "` to other-modules or exposed-modules.",
          "",
          "For more information, visit: "
          "https://cabal.readthedocs.io/en/3.4/"
          "developing-packages.html#modules-included-in-the-package"};
}

// The message is passed on unaltered, without the rewriting that renderCradleError does for cabal
// cradles.
Types::FileDiagnostic loaderFailureDiagnostic(const std::string& file, std::string message) {
  lsp::Diagnostic d;
  d.range = Types::noRange;
  d.severity = lsp::DiagnosticSeverity::Error;
  d.source = "cradle";
  d.message = std::move(message);
  return Types::FileDiagnostic{Types::toNormalizedFilePathPrime(file),
                               Types::ShowDiagnostic::ShowDiag, std::move(d)};
}

// Starts from the cradle's stderr and replaces it only for cabal cradles, where a clearer
// explanation is known. The multi-cradle form is tried first, and the script block text is looked
// for only if that does not parse.
Types::FileDiagnostic renderCradleError(const hiebios::CradleError& error,
                                        const hiebios::Cradle& cradle,
                                        const Types::NormalizedFilePath& file) {
  bool cabal = hiebios::isCabalCradle(cradle);
  std::vector<std::string> lines = error.cradleErrorStderr;
  if (cabal) {
    if (auto multi = parseMultiCradleErr(error.cradleErrorStderr)) {
      lines = multiCradleErrMessage(*multi);
    } else {
      for (const auto& l : error.cradleErrorStderr)
        if (l.find("Failed extracting script block:") != std::string::npos) {
          // Replaces the whole stderr, not just the matching line, so one match is enough and the
          // search stops.
          lines = unknownModuleMessage(file.path);
          break;
        }
    }
  }
  // Every line gets a newline, the last one too; no lines at all give an empty message.
  std::string message;
  for (const auto& l : lines)
    message += l + "\n";
  auto d = Types::ideErrorWithSource("cradle", lsp::DiagnosticSeverity::Error, file, message);
  if (cabal) {
    CradleErrorDetails details;
    // Relative dependencies are resolved against the cradle's root: "a.cabal" under "/w" becomes
    // "/w/a.cabal", while an absolute path is kept as written. Without dependencies the data still
    // carries an empty array.
    for (const auto& dep : error.cradleErrorDependencies) {
      std::filesystem::path p(dep);
      details.cabalProjectFiles.push_back(
          p.is_absolute() ? dep : (std::filesystem::path(cradle.cradleRootDir) / p).string());
    }
    d.diagnostic.data = toJson(details);
  }
  return d;
}

} // namespace Ruvudizaraz::ODU::Session
