// The GHC versions whose outputs this build's readers decode (`.hi` and
// `.hie` formats, diagnostics, known-key names), with what the session
// checks of each installation. The version is the project's compiler's, read
// at run time; a compiler of any other version is refused with one
// diagnostic that names these.
//
// Thread-safety: constant data.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ghc {

struct SupportedCompiler {
  std::string_view version;        // `ghc --numeric-version`
  std::string_view baseVersion;    // the base library it ships
  std::string_view ghcPrimVersion; // and its ghc-prim
};

// Oldest first.
std::span<const SupportedCompiler> supportedCompilers();
// The entry of `numericVersion`; none for a version the readers do not know.
const SupportedCompiler* supportedCompiler(std::string_view numericVersion);
// The supported versions for a message: "9.0.2", "9.0.2 and 9.6.6".
std::string supportedVersionsText();
// Whether `numericVersion` is of the 9.0 series, whose texts and rules
// differ from later compilers' in places; false for an unknown (empty)
// version, for which each caller picks its own default.
bool isGhc90(std::string_view numericVersion);

} // namespace ghc
