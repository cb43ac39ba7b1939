// Cradle errors as "cradle" diagnostics on the file being loaded; for cabal
// cradles the project's dependency files go along as data.
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "hie-bios/Types.hpp"

#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

struct CradleErrorDetails {
  std::vector<std::string> cabalProjectFiles;
  friend bool operator==(const CradleErrorDetails&, const CradleErrorDetails&) = default;
};

Types::FileDiagnostic renderCradleError(const hiebios::CradleError& error,
                                        const hiebios::Cradle& cradle,
                                        const Types::NormalizedFilePath& file);

// The explanation shown when the error says the module's script block could
// not be extracted: the module is probably missing from the package.
std::vector<std::string> unknownModuleMessage(const std::string& file);

} // namespace Ruvudizaraz::ODU::Session
