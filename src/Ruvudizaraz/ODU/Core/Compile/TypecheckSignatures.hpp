// The inferred signatures of a module's unsigned top-level bindings and
// pattern synonyms exist outside GHC only as its missing-signature warnings.
// The compile step therefore runs GHC with those warnings forced on (after
// the module's own switches, none of them fatal), keeps every one for the
// type lenses, and shows each only as the module's own switches would have
// produced it: under the flag GHC would have named, or not at all. GHC 9.0
// decides them so: bindings are warned under missing-signatures or
// missing-exported-signatures, pattern synonyms under
// missing-pattern-synonym-signatures, only exported names while
// missing-exported-signatures is on, and the flag named is the first of
// exported, all, pattern synonyms that is on. GHC 9.6 warns of every
// binding under missing-signatures while that is on, else of exported ones
// under missing-exported-signatures, and of pattern synonyms alike under
// missing-pattern-synonym-signatures and its exported-only kin.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ghc {
struct ModIface;
}

namespace Ruvudizaraz::ODU::Core::Compile {

// Appended after the module's own switches: every binding and every
// pattern synonym warned, whatever the module asks, and never fatally.
const std::vector<std::string>& forcedSignatureFlags();

// Header switches that would undo the forced ones, GHC reading a module's
// OPTIONS_GHC after its command line (-Wno-missing-signatures and kin,
// -Wmissing-exported-signatures, -Weverything, -Wno-all): the compile blanks
// them in the text it compiles. They stay in the module's settings, so they
// still reach GHC, before the forced switches, and still decide what is
// shown.
bool cancelsForcedSignatures(std::string_view word);

// One missing-signature warning, split.
struct SignatureWarning {
  bool patternSynonym = false;
  // As declared: an operator without its parentheses.
  std::string name;
  // GHC's signature with the warning's hang taken off every line:
  // "f :: Int -> Int", "pattern P :: forall {a}. a -> Maybe a".
  std::string signature;
};
std::optional<SignatureWarning> parseSignatureWarning(std::string_view message);

// Whether a message is a missing-signature warning of any of the three flags.
bool isSignatureWarning(const ghc::GhcMessage& m);

// The flag (GHC's constructor, "Opt_WarnMissingSignatures") under which the
// module's own switches report the missing signature; none when they do not.
std::optional<std::string> ownSignatureReason(const ghc::DynFlags& own, bool patternSynonym,
                                              bool exported);

// The names a module exports, as (is a data constructor or pattern synonym,
// occurrence text); none without an interface.
using ExportedNames = std::set<std::pair<bool, std::string>>;
ExportedNames exportedNames(const ghc::ModIface& iface);

// The forced warnings as the module's own switches show them: each renamed
// to its flag, or dropped. Without exports every name counts as exported.
std::vector<ghc::GhcMessage> asOwnSignatureWarnings(const ghc::DynFlags& own,
                                                    const std::vector<ghc::GhcMessage>& forced,
                                                    const std::optional<ExportedNames>& exports);

// A signature as the module can compile it: without ExplicitForAll (and
// what implies it) a leading `forall {a} {b}.` whose binders are all
// inferred is dropped, since the module could not say it.
std::string compilableSignature(std::string signature, bool explicitForAll);

} // namespace Ruvudizaraz::ODU::Core::Compile
