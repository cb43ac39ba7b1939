// Which phase of GHC's compile a message belongs to. The compile step runs
// GHC with -ddump-timings, which marks the start ("*** Desugar [M]:") and
// the end ("Desugar [M]: alloc=... time=...") of each phase; the last mark
// before a failure names the phase that failed. Warnings are not written as
// their phase runs (the typechecker's come out after the desugarer's), so a
// warning's phase is read from its flag.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

struct PhaseMark {
  std::string phase; // "Renamer/typechecker", "systool:as"
  bool ended = false;
  friend bool operator==(const PhaseMark&, const PhaseMark&) = default;
};

// The phase mark a message is, if it is one.
std::optional<PhaseMark> phaseMarkOf(const ghc::GhcMessage& m);

// Removes the phase marks from the messages; answers the last one.
std::optional<PhaseMark> takePhaseMarks(std::vector<ghc::GhcMessage>& messages);

// The diagnostic source of a failed compile's errors, by the phase it
// stopped in: "typecheck (initialize plugins)" for a failure between the
// unit database and the parser when the settings load plugins, "extended
// interface generation" for an exception after the typechecker ended (GHC
// writes the extended interface there), "compile" in the Core passes, "object"
// in code generation and the tools after it, and "typecheck" otherwise
// (also when GHC wrote no marks).
std::string failureSource(const std::optional<PhaseMark>& last, bool exception,
                          const ghc::DynFlags& settings);

// The source of a warning by its flag's name: "compile" for the warnings
// the desugarer reports, "typecheck" for every other.
std::string warningSource(const std::optional<std::string>& flag);

} // namespace Ruvudizaraz::ODU::Core::Compile
