// The GHC flags that choose what a compile generates or where its outputs
// go. A module's header may carry them (OPTIONS_GHC -fbyte-code -odir x),
// but the compile step alone decides its outputs: the summary leaves them
// out of the module's settings and the compile blanks them in the text.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ghc {

// The words such a switch takes from a command line (1, or 2 with a separate
// argument: -fbyte-code, -fno-code, -fllvm, -dynamic-too, -o FILE, -odir DIR,
// -hidir DIR, -hisuf SUF and their kin, attached arguments included), 0 for
// any other flag.
int outputSwitchWords(std::string_view flag);

// The options without their output switches (with their arguments).
std::vector<std::string> withoutOutputSwitches(const std::vector<std::string>& options);

} // namespace ghc
