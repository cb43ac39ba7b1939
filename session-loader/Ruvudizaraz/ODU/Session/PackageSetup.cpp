/*
 * Models compiler versions and turns a PackageSetupException into text. Versions are read from
 * dotted strings, compared and printed here, and the other functions build on that. One rendering
 * writes the exception as a nested record, the other words it for the user, and
 * packageSetupDiagnostic wraps the worded one for a file. Both renderings test the variant's
 * alternatives in turn and end in a plain std::get, so a new alternative needs its own branch
 * before that last step, or the std::get throws.
 */
#include "Ruvudizaraz/ODU/Session/PackageSetup.hpp"

#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/Compilers.hpp"
#include "pretty/Show.hpp"

#include <algorithm>
#include <sstream>

namespace Ruvudizaraz::ODU::Session {

// Sorting copies makes the order of tags irrelevant and leaves the operands as they were. The
// branch is compared place by place and by length, so 9.0 and 9.0.0 differ.
bool operator==(const Version& a, const Version& b) {
  auto ta = a.versionTags, tb = b.versionTags;
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  return a.versionBranch == b.versionBranch && ta == tb;
}

// Branch {9, 0} with tag "b" gives "9.0-b"; an empty branch with tags "x" and "y" gives "x-y".
std::string showVersion(const Version& v) {
  std::string out;
  for (size_t i = 0; i < v.versionBranch.size(); ++i)
    out += (i ? "." : "") + std::to_string(v.versionBranch[i]);
  // A text that did not parse is carried as a tag alone: shown as it was,
  // with no separator in front.
  for (const auto& t : v.versionTags)
    out += (out.empty() ? "" : "-") + t;
  return out;
}

// Each part between dots must be made of digits alone: "9.0.2" gives {9, 0, 2}, while "9..2" and
// "9.x" give none. Tags are not read, so "9.0-b" gives none too.
std::optional<Version> parseVersion(const std::string& text) {
  Version v;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), ::isdigit)) return std::nullopt;
    v.versionBranch.push_back(std::stoi(part));
  }
  // Empty text never enters the loop, so it is turned down here.
  if (v.versionBranch.empty()) return std::nullopt;
  return v;
}

// Relies on the compiler table being non-empty, with its newest entry last and written as plain
// dotted numbers.
Version newestSupportedGhcVersion() {
  return *parseVersion(std::string(ghc::supportedCompilers().back().version));
}

// Numbers stay bare and tags are quoted, unlike the dotted form of showVersion.
static std::string showVersionRecord(const Version& v) {
  std::vector<std::string> branch, tags;
  for (int n : v.versionBranch)
    branch.push_back(std::to_string(n));
  for (const auto& t : v.versionTags)
    tags.push_back(pretty::showString(t));
  return "Version {versionBranch = " + pretty::showList(branch) +
         ", versionTags = " + pretty::showList(tags) + "}";
}

std::string showPackageSetupException(const PackageSetupException& e, int precedence) {
  std::string body;
  if (auto* p = std::get_if<PackageSetupError>(&e))
    body = "PackageSetupException {message = " + pretty::showString(p->message) + "}";
  else if (auto* g = std::get_if<GhcVersionMismatch>(&e))
    body = "GhcVersionMismatch {compileTime = " + showVersionRecord(g->compileTime) +
           ", runTime = " + showVersionRecord(g->runTime) + "}";
  else {
    // The two earlier tests leave only this alternative, so std::get cannot throw.
    const auto& r = std::get<PackageCheckFailed>(e).reason;
    if (auto* m = std::get_if<PackageVersionMismatch>(&r))
      body = "PackageCheckFailed (PackageVersionMismatch {compileTime = " +
             showVersionRecord(m->compileTime) + ", runTime = " + showVersionRecord(m->runTime) +
             ", packageName = " + pretty::showString(m->packageName) + "})";
    else {
      const auto& b = std::get<BasePackageAbiMismatch>(r);
      body = "PackageCheckFailed (BasePackageAbiMismatch {compileTimeAbi = " +
             pretty::showString(b.compileTimeAbi) +
             ", runTimeAbi = " + pretty::showString(b.runTimeAbi) +
             ", baseVersion = " + showVersionRecord(b.baseVersion) + "})";
    }
  }
  return precedence >= 11 ? "(" + body + ")" : body;
}

std::string packageSetupMessage(const PackageSetupException& e) {
  const std::string installation =
      "\nThis is unsupported, tessel must be compiled with the same GHC installation as the "
      "project.";
  if (auto* p = std::get_if<PackageSetupError>(&e)) {
    Version v = newestSupportedGhcVersion();
    // Keeps major and minor only, so 9.6.6 is named as 9.6; the std::min stops resize from padding
    // a shorter version with zeros.
    v.versionBranch.resize(std::min<size_t>(2, v.versionBranch.size()));
    return "tessel compiled by GHC " + showVersion(v) + " failed to load packages: " + p->message +
           ". \nPlease ensure that tessel is compiled with the same GHC installation as the "
           "project.";
  }
  // Names the whole list of supported versions; compileTime appears only in the record form.
  if (auto* g = std::get_if<GhcVersionMismatch>(&e))
    return "tessel supports GHC " + ghc::supportedVersionsText() + " but the project uses GHC " +
           showVersion(g->runTime) +
           " \nThis is unsupported, the project must use a GHC version that tessel supports.";
  const auto& r = std::get<PackageCheckFailed>(e).reason;
  if (auto* m = std::get_if<PackageVersionMismatch>(&r))
    return "tessel compiled with package  " + m->packageName + "-" + showVersion(m->compileTime) +
           " but project uses package " + m->packageName + "-" + showVersion(m->runTime) + " " +
           installation;
  const auto& b = std::get<BasePackageAbiMismatch>(r);
  return "tessel compiled with base-" + showVersion(b.baseVersion) + "-" + b.compileTimeAbi +
         " but project uses base-" + showVersion(b.baseVersion) + "-" + b.runTimeAbi + " " +
         installation;
}

Types::FileDiagnostic packageSetupDiagnostic(const std::string& file,
                                             const PackageSetupException& e) {
  lsp::Diagnostic d;
  d.range = Types::noRange;
  d.severity = lsp::DiagnosticSeverity::Error;
  d.source = "cradle";
  d.message = packageSetupMessage(e);
  return Types::FileDiagnostic{Types::toNormalizedFilePathPrime(file),
                               Types::ShowDiagnostic::ShowDiag, std::move(d)};
}

} // namespace Ruvudizaraz::ODU::Session
