// A module's syntax errors as GHC's own parser finds them, before anything
// of its imports is known: the module's one-shot command line run only as
// far as the parser. On a warm worker that is a "parse" request (the worker
// preprocesses and parses, nothing more); as a plain process it is
// `ghc -c -fno-code -dshow-passes` with no home interfaces and every package
// hidden, so that a module that parses stops at its first import, and GHC's
// pass markers tell where its messages came from. Messages of a run that
// parsed, or that stopped before the parser (the C preprocessor, a pragma,
// a plugin), are not this check's: the compile reports them.
//
// Thread-safety: pure apart from the process it runs and its temporary copy.
#pragma once

#include "Ruvudizaraz/ODU/Core/Compile/Typecheck.hpp"
#include "ghc/DriverOutcome.hpp"

#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// GHC's parse errors as the module's "parser" diagnostics; empty when the
// module parses or the parser was not reached. The summary's settings are
// those the compile runs with (documentation comments parsed).
std::vector<Types::FileDiagnostic> ghcParseDiagnostics(const GHC::Compat::HscEnv& session,
                                                       const GHC::ModSummary& summary,
                                                       const CompileOptions& options);

// Which of a run's error messages are parse errors, from the pass markers of
// a plain run (-dshow-passes) or, without them, a worker's exit status (0
// parsed, 1 parse errors, 2 not reached).
std::vector<ghc::GhcMessage> parseErrorsOfRun(const ghc::GhcRun& run);

} // namespace Ruvudizaraz::ODU::Core::Compile
