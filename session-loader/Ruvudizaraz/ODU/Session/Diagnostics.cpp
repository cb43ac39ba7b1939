// Rendering of cradle errors.
#include "Ruvudizaraz/ODU/Session/Diagnostics.hpp"

#include "hie-bios/Cradle.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace Ruvudizaraz::ODU::Session {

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

Types::FileDiagnostic renderCradleError(const hiebios::CradleError& error,
                                        const hiebios::Cradle& cradle,
                                        const Types::NormalizedFilePath& file) {
  bool cabal = hiebios::isCabalCradle(cradle);
  std::vector<std::string> lines = error.cradleErrorStderr;
  if (cabal) {
    for (const auto& l : error.cradleErrorStderr)
      if (l.find("Failed extracting script block:") != std::string::npos) {
        lines = unknownModuleMessage(file.path);
        break;
      }
  }
  std::string message;
  for (const auto& l : lines)
    message += l + "\n";
  auto d = Types::ideErrorWithSource("cradle", lsp::DiagnosticSeverity::Error, file, message);
  if (cabal) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& dep : error.cradleErrorDependencies) {
      std::filesystem::path p(dep);
      files.push_back(p.is_absolute() ? dep
                                      : (std::filesystem::path(cradle.cradleRootDir) / p).string());
    }
    d.diagnostic.data = nlohmann::json{{"cabalProjectFiles", files}};
  }
  return d;
}

} // namespace Ruvudizaraz::ODU::Session
