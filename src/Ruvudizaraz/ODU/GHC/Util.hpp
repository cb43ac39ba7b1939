// Small helpers around the compiler layer: session edits, package lookup,
// string buffers (views over bytes, clamped to their end), MD5 fingerprints
// as GHC computes them, user-style name rendering, the import root of a
// module file, lenient UTF-8 file reading and descriptor redirection.
//
// Thread-safety: pure functions, except `hDuplicateToPrime`, which changes
// process-wide descriptors (call it at start-up, before threads use them).
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/DriverOutcome.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"
#include "ghc/Packages.hpp"
#include "ghc/PprDoc.hpp"
#include "ghc/PprType.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Ruvudizaraz::ODU::GHC {

using ghc::Fingerprint;

// The session with `f` applied to its settings; units are not re-read.
Compat::HscEnv modifyDynFlags(const std::function<ghc::DynFlags(ghc::DynFlags)>& f,
                              Compat::HscEnv env);

// Runs `action` over a copy of the session with a fresh temporary-file
// state, which is removed when the action ends.
template <class Action> auto evalGhcEnv(Compat::HscEnv env, Action&& action) {
  env = Compat::initTempFs(std::move(env));
  return std::forward<Action>(action)(env);
}

// The unit's description when the session's units know it.
std::optional<ghc::UnitInfo> lookupPackageConfig(const std::string& unitId,
                                                 const Compat::HscEnv& env);

// Bytes with a current position; copies share the bytes.
struct StringBuffer {
  std::shared_ptr<const std::string> buf;
  std::size_t len = 0; // bytes from `cur` on
  std::size_t cur = 0;
};

StringBuffer textToStringBuffer(std::string_view text);
StringBuffer bytestringToStringBuffer(std::string bytes);
// `len` bytes from `cur`, never past the end of the bytes.
std::string_view stringBufferToByteString(const StringBuffer& b);

Fingerprint fingerprintFromByteString(std::string_view bytes);
Fingerprint fingerprintFromStringBuffer(const StringBuffer& b);
// The fingerprint of what `put` writes.
Fingerprint fingerprintFromPut(const std::function<void(std::string&)>& put);
// The two words, each in the host's byte order: 16 bytes.
std::string fingerprintToBS(const Fingerprint& f);
// GHC's combination of fingerprints (the fingerprint of their bytes).
Fingerprint fingerprintFingerprints(const std::vector<Fingerprint>& fs);
Fingerprint fingerprintString(std::string_view s);

// User-style texts with the string escapes undone (the rendering itself
// when they cannot be).
std::string printOutputable(const ghc::ppr::Doc& d);
std::string printOutputable(const ghc::Name& n);
std::string printOutputable(const ghc::IfaceTypePtr& t);
// The occurrence text, in parentheses for an operator.
std::string printRdrName(const ghc::OccName& occ);
std::string printName(const ghc::Name& n);

// The source root a file implies for a module: the file's directory with
// the module name's directory part removed from its end ("." when nothing
// is left), the file's own directory for a name without dots; none when the
// directory does not end with that part as whole components.
std::optional<std::string> moduleImportPath(std::string_view file, std::string_view moduleName);
std::optional<std::string> moduleImportPath(const Types::NormalizedFilePath& file,
                                            std::string_view moduleName);

// The file decoded as UTF-8, each invalid sequence replaced by U+FFFD.
ghc::Outcome<std::string> readFileUtf8(const std::string& path);
// The same for bytes in memory.
std::string decodeUtf8Lenient(std::string_view bytes);

// Makes `target` refer to what `source` refers to (dup2). Descriptors of
// different kinds (a regular file and a pipe, say) are refused with
// "handles are incompatible".
ghc::Outcome<bool> hDuplicateToPrime(int source, int target);

} // namespace Ruvudizaraz::ODU::GHC
