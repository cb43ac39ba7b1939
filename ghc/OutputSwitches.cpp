// Output and code-generation switches; see OutputSwitches.hpp.
#include "ghc/OutputSwitches.hpp"

namespace ghc {

// Matches one command-line word against two fixed tables and answers how many words it takes up,
// which is what lets a caller drop a flag together with its argument. withoutOutputSwitches walks
// an option list with that count, so a separate argument goes out with its flag and is not itself
// tested as a flag.
int outputSwitchWords(std::string_view flag) {
  static constexpr std::string_view alone[] = {"-fbyte-code",
                                               "-fobject-code",
                                               "-fno-code",
                                               "-fllvm",
                                               "-fasm",
                                               "-fvia-c",
                                               "-fvia-C",
                                               "-dynamic-too",
                                               "-dynamic",
                                               "-static",
                                               "-fwrite-interface",
                                               "-fno-write-interface",
                                               "-no-link",
                                               "-fwrite-ide-info",
                                               "-fno-write-ide-info",
                                               // GHC 9.6's
                                               "-fbyte-code-and-object-code",
                                               "-fno-byte-code-and-object-code",
                                               "-fprefer-byte-code",
                                               "-fno-prefer-byte-code",
                                               "-fwrite-if-simplified-core",
                                               "-fno-write-if-simplified-core"};
  // GHC also takes these with the argument attached ("-odirout").
  static constexpr std::string_view withArgument[] = {
      "-odir",  "-hidir", "-hiedir", "-stubdir",  "-dumpdir", "-outputdir", "-ohi",
      "-hisuf", "-osuf",  "-hiesuf", "-dynhisuf", "-dynosuf", "-dyno",      "-dynohi"};
  for (auto f : alone)
    if (flag == f) return 1;
  if (flag == "-o") return 2;
  // Whole spellings go before prefixes: "-odir" also starts with "-odir", so the prefix loop alone
  // would answer 1 and leave the directory behind as a stray option.
  for (auto f : withArgument)
    if (flag == f) return 2;
  for (auto f : withArgument)
    if (flag.starts_with(f)) return 1;
  // "-o" counts only as a whole word, so "-oprog" ends here with 0.
  return 0;
}

std::vector<std::string> withoutOutputSwitches(const std::vector<std::string>& options) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < options.size();) {
    int n = outputSwitchWords(options[i]);
    if (n == 0) out.push_back(options[i]);
    // {"-Wall", "-odir", "out", "-O"} keeps "-Wall", jumps from 1 to 3 and keeps "-O". A final
    // "-odir" without its argument moves i past the end, which just ends the loop.
    i += n == 0 ? 1 : static_cast<std::size_t>(n);
  }
  return out;
}

} // namespace ghc
