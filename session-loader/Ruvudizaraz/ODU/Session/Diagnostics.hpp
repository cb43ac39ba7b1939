// Cradle errors as "cradle" diagnostics on the file being loaded; for cabal
// cradles the project's dependency files go along as data.
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "hie-bios/Types.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

// What a cabal cradle's error diagnostic carries as data.
struct CradleErrorDetails {
  std::vector<std::string> cabalProjectFiles;
  friend bool operator==(const CradleErrorDetails&, const CradleErrorDetails&) = default;
  friend auto operator<=>(const CradleErrorDetails&, const CradleErrorDetails&) = default;
};

// {"cabalProjectFiles": [...]}.
nlohmann::json toJson(const CradleErrorDetails& d);
// The object form back; an error text otherwise.
std::variant<CradleErrorDetails, std::string> cradleErrorDetailsFromJson(const nlohmann::json& j);
// "CradleErrorDetails {cabalProjectFiles = [\"a\",\"b\"]}"
std::string showCradleErrorDetails(const CradleErrorDetails& d);

// A cabal multi-component cradle that has no component for the file: the
// file it was asked for and the prefixes it knows.
struct MultiCradleErr {
  std::string mcPwd;
  std::string mcFilePath;
  std::vector<std::pair<std::string, std::string>> mcPrefixes;
  friend bool operator==(const MultiCradleErr&, const MultiCradleErr&) = default;
};

std::optional<MultiCradleErr> parseMultiCradleErr(const std::vector<std::string>& lines);
std::vector<std::string> multiCradleErrMessage(const MultiCradleErr& e);
std::string showMultiCradleErr(const MultiCradleErr& e);

Types::FileDiagnostic renderCradleError(const hiebios::CradleError& error,
                                        const hiebios::Cradle& cradle,
                                        const Types::NormalizedFilePath& file);

// A failure of the loader itself (the compiler installation missing, the
// loader stopped, a file-system error), said as it is: an error at noRange
// with source "cradle", shown.
Types::FileDiagnostic loaderFailureDiagnostic(const std::string& file, std::string message);

// The explanation shown when the error says the module's script block could
// not be extracted: the module is probably missing from the package.
std::vector<std::string> unknownModuleMessage(const std::string& file);

} // namespace Ruvudizaraz::ODU::Session
