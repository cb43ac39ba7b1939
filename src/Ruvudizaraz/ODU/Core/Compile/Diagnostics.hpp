// Post-processing of the compile step's warnings: the promotion of a warning
// to an error (deferred type errors, and warnings a module's own -Werror
// makes fatal), which warnings the module's own settings leave off, and the
// home unit named in messages as the user's flags name it.
//
// Thread-safety: pure functions.
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// Severity Error, and every ": warning:" of the message made ": error:".
Types::FileDiagnostic promoteWarningToError(Types::FileDiagnostic d);

// Whether the warning under `flag` (its name in GHC's warning table,
// "unused-imports") is switched off by the settings' warning flags. Only
// switches that name no group are modelled exactly; a group flag after -w
// turns everything back on.
bool warningSwitchedOff(const ghc::DynFlags& settings, std::string_view flag);

// The warnings a module's own header makes fatal.
struct FatalWarnings {
  bool all = false;          // -Werror, not undone by a later -Wwarn
  std::set<std::string> on;  // -Werror=X
  std::set<std::string> off; // -Wno-error=X, -Wwarn=X
  bool fatal(const std::optional<std::string>& flag) const;
  bool any() const { return all || !on.empty(); }
};

// The text with the header's OPTIONS_GHC switches that would cost the module
// its interface, hide its deferred errors or undo the forced missing-signature
// warnings (-Werror and kin, -w, the -Wno- switches of the three deferral
// warnings, -Wno-missing-signatures and kin), and those that choose what the
// compile generates or where it writes (-fbyte-code, -odir DIR and the rest
// of ghc::outputSwitchWords), overwritten by blanks, so that every position
// stays where it was. Every OPTIONS pragma of the text is blanked, in CPP
// branches too, and `fatal` is read from all of them: for a text that needs
// the C preprocessor, read it from the preprocessor's output.
struct BlankedHeader {
  std::string text;
  bool changed = false;
  FatalWarnings fatal;
  // The header's last -haddock (true) or -no-haddock (false), if any.
  std::optional<bool> haddock;
};
BlankedHeader blankHeaderWarningFlags(std::string_view text);

// Whether a warning flag is one of the three that report deferred errors.
bool isDeferralWarning(std::string_view flag);

// The switches the compile leaves out of a module's settings for the first
// two reasons; true for "-w", "-Werror" and the rest. (Those undoing the
// forced warnings stay: the forced switches follow them.)
bool isBlankedSwitch(std::string_view word);

// A component whose cradle gives no unit id is compiled as the unit "main-"
// and a digest of its flags (Session/Components), so that such components
// keep apart; GHC given the user's flags calls it "main", and 9.6 names it in
// some messages ("main:M is missing Safe Haskell mode"). Every mention of
// such a unit in the messages' texts is made "main"; a unit the cradle named
// is left as it is.
void nameHomeUnitAsGiven(std::vector<ghc::GhcMessage>& messages, std::string_view thisUnitId);

} // namespace Ruvudizaraz::ODU::Core::Compile
