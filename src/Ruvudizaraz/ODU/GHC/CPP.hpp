// The C preprocessor as the compiler runs it: `ghc -E -cpp` of one file under
// a session's settings (so its -D, -I, -optP and include paths apply), and
// adding a preprocessor option with its fingerprint kept current.
//
// Thread-safety: `doCpp` blocks its thread on a child process; both
// functions may be called from any thread.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/IfaceSyntax.hpp"

#include <filesystem>
#include <stop_token>
#include <string>
#include <variant>

namespace Ruvudizaraz::ODU::GHC {

// Preprocesses `input` into `output` (with line pragmas naming `input`)
// through `ghc::runCpp`, the preprocessing the compile pipeline runs. A
// failed run is a source error carrying GHC's messages, which are logged
// through the session's logger; no compiler at all is a compiler exception.
CompilerResult<std::monostate> doCpp(const Compat::HscEnv& env, const std::filesystem::path& input,
                                     const std::filesystem::path& output,
                                     std::stop_token stop = {});

// The option first in the preprocessor's option list.
ghc::DynFlags addOptP(std::string option, ghc::DynFlags flags);
// The fingerprint of the preprocessor options: each option's string
// fingerprint, combined in list order.
ghc::Fingerprint optPFingerprint(const ghc::DynFlags& flags);

} // namespace Ruvudizaraz::ODU::GHC
