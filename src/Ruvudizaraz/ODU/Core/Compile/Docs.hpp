// Four small compiler-facing operations: the documentation of a batch of
// names from the interfaces of the modules that define them, the units a
// unit depends on, reading an extended interface file, and putting a
// module's source root in front of the import paths.
//
// Thread-safety: functions of their arguments; the name cache given is
// itself thread-safe.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/Binary.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/IfaceCache.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// The one way from a module to its interface file: a home module's from the
// session's home tables, its interface directory, then its import paths; a
// package module's from its unit's import directories. None when it is not
// found, and for a module name that is not conid(.conid)* (a name such as
// "../x" must not reach the file system).
std::optional<std::filesystem::path> moduleInterfacePath(const GHC::Compat::HscEnv& env,
                                                         const ghc::Module& module);
bool isModuleName(std::string_view name);

// A batch whose module interfaces all loaded: per name, in order, the
// failure text or the documentation; a module without any documentation is
// a failure for its names only. A module whose interface cannot be read
// ends the whole batch with that error. Interfaces are read through `ifaces`.
using DocsBatch = std::vector<std::variant<std::string, ghc::NameDocs>>;
ghc::Outcome<DocsBatch> getDocsBatch(const GHC::Compat::HscEnv& env, ghc::IfaceCache& ifaces,
                                     const std::vector<ghc::Name>& batch);

// The unit ids a unit depends on, in stored order; a unit the session does
// not know is one diagnostic "unknown package: <unit>" on "<unknown>".
std::variant<std::vector<Types::FileDiagnostic>, std::vector<std::string>>
computePackageDeps(const GHC::Compat::HscEnv& env, const std::string& unitId);

// The file's contents without the reader's version information.
ghc::ReadResult<ghc::HieFile> loadHieFile(ghc::NameCache& names, const std::filesystem::path& path);

// The settings with the module's source root first among the import paths
// (when the file lies below one), duplicates removed keeping the first.
ghc::DynFlags addRelativeImport(const Types::NormalizedFilePath& file,
                                const std::string& moduleName, ghc::DynFlags flags);

} // namespace Ruvudizaraz::ODU::Core::Compile
