// Name lookup: the type-environment entity of a name from some module,
// read from that module's interface (home modules from the session's home
// tables or its interface directory, package modules from their unit's
// import directories) through our .hi reader.
//
// Thread-safety: any thread; the interface cache and name cache are shared
// safely.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "ghc/IfaceCache.hpp"
#include "ghc/TyThing.hpp"

#include <optional>

namespace Ruvudizaraz::ODU::Core::Compile {

// Absent for internal and system names, for a module whose interface cannot
// be found or read, and for a name its interface does not declare.
std::optional<ghc::TyThing> lookupName(const GHC::Compat::HscEnv& session, ghc::IfaceCache& ifaces,
                                       const ghc::Name& name);

// Every entity an interface declares, constructors, fields and class
// methods with their parents' declarations.
std::vector<ghc::TyThing> ifaceTyThings(const ghc::ModIface& iface);

} // namespace Ruvudizaraz::ODU::Core::Compile
