// Warning promotion and header switch blanking.
#include "Ruvudizaraz/ODU/Core/Compile/Diagnostics.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"
#include "ghc/HeaderLexer.hpp"
#include "ghc/OutputSwitches.hpp"

#include <algorithm>
#include <cctype>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Rewrites a module's header switches and the warnings that come back, so that a compile can run
// with warnings kept non-fatal and the module's own wishes applied afterwards. Blanking the header
// reads its fatality switches into a FatalWarnings record as it wipes them, so the record is all
// that is left of them; its query then tells for a warning flag whether promotion to an error is
// due. The tests for blanked switches and for deferral warnings share one name table. No function
// keeps state between calls.
bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Bare flag names without a switch prefix: isDeferralWarning compares them as they stand, while
// isBlankedSwitch puts "-Wno-" and "-fno-warn-" in front.
constexpr std::string_view kDeferralWarnings[] = {"deferred-type-errors", "typed-holes",
                                                  "deferred-out-of-scope-variables"};

// Warning switches that name a group of warnings.
constexpr std::string_view kGroups[] = {"-W",           "-Wall",    "-Wextra",
                                        "-Weverything", "-Wcompat", "-Wdefault"};

} // namespace

Types::FileDiagnostic promoteWarningToError(Types::FileDiagnostic d) {
  static constexpr std::string_view from = ": warning:", to = ": error:";
  d.diagnostic.severity = lsp::DiagnosticSeverity::Error;
  // This refers to the message inside d, so the new text is built in a separate string and
  // assigned only after the last read.
  const std::string& m = d.diagnostic.message;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = m.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(m, at, hit - at);
    out.append(to);
  }
  out.append(m, at, std::string::npos);
  d.diagnostic.message = std::move(out);
  return d;
}

bool isDeferralWarning(std::string_view flag) {
  return std::find(std::begin(kDeferralWarnings), std::end(kDeferralWarnings), flag) !=
         std::end(kDeferralWarnings);
}

// Replays the switches in order, so the last one that concerns the flag decides: "-w" then
// "-Wunused-imports" gives false for "unused-imports", the reverse order true. With no switch
// naming it the answer is false, which does not mean that the warning is on by default.
bool warningSwitchedOff(const ghc::DynFlags& settings, std::string_view flag) {
  bool off = false;
  for (std::string_view w : settings.warningFlags) {
    if (w == "-w") {
      off = true;
    } else if (std::find(std::begin(kGroups), std::end(kGroups), w) != std::end(kGroups)) {
      off = false;
    } else if (startsWith(w, "-Wno-") || startsWith(w, "-fno-warn-")) {
      // The prefixes are 5 and 10 characters long. This branch must come before the plain "-W"
      // one, which would read "-Wno-x" as a warning called "no-x".
      std::string_view name = w.substr(startsWith(w, "-Wno-") ? 5 : 10);
      if (name == flag) off = true;
    } else if (startsWith(w, "-Werror=") || startsWith(w, "-Wwarn=")) {
      if (w.substr(w.find('=') + 1) == flag) off = false;
    } else if (startsWith(w, "-W") || startsWith(w, "-fwarn-")) {
      if (w.substr(startsWith(w, "-W") ? 2 : 7) == flag) off = false;
    }
  }
  return off;
}

// An exemption by name beats everything else, then a name made fatal, then the general switch.
// With all set and "unused-imports" in off, that flag gives false, while a warning without a flag
// gives true.
bool FatalWarnings::fatal(const std::optional<std::string>& flag) const {
  if (flag && off.count(*flag)) return false;
  if (flag && on.count(*flag)) return true;
  return all;
}

bool isBlankedSwitch(std::string_view w) {
  if (w == "-w" || w == "-Werror" || w == "-Wwarn" || w == "-Wno-error") return true;
  if (startsWith(w, "-Werror=") || startsWith(w, "-Wwarn=") || startsWith(w, "-Wno-error="))
    return true;
  for (auto d : kDeferralWarnings)
    if (w == "-Wno-" + std::string(d) || w == "-fno-warn-" + std::string(d)) return true;
  return false;
}

BlankedHeader blankHeaderWarningFlags(std::string_view text) {
  BlankedHeader out;
  out.text = std::string(text);
  ghc::HeaderScan scan = ghc::lexHeader(text);
  for (const auto& t : scan.tokens) {
    if (t.kind != ghc::HeaderTokenKind::Pragma) continue;
    if (t.pragmaName != "OPTIONS_GHC" && t.pragmaName != "OPTIONS") continue;
    // Offsets are taken in the original text and written to the copy; they agree because blanking
    // never changes the length.
    std::size_t begin = t.span.startByte, end = std::min<std::size_t>(t.span.endByte, text.size());
    // The words between the pragma's name and its closing "#-}".
    std::size_t i = begin + 3; // past "{-#"; the pragma's name is never blanked
    int argumentWords = 0;     // words still to blank after an output switch
    while (i < end) {
      while (i < end && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
      std::size_t j = i;
      while (j < end && !std::isspace(static_cast<unsigned char>(text[j])))
        ++j;
      std::string_view w = text.substr(i, j - i);
      if (w == "#-}") break;
      if (w == "-haddock" || w == "-no-haddock") out.haddock = w == "-haddock";
      if (w == "-Werror") {
        out.fatal.all = true;
      } else if (w == "-Wwarn" || w == "-Wno-error") {
        out.fatal.all = false;
      } else if (startsWith(w, "-Werror=")) {
        std::string f(w.substr(8));
        out.fatal.on.insert(f);
        // Each name is kept in one set only, so the later switch wins: "-Werror=x -Wwarn=x" leaves
        // x in off alone.
        out.fatal.off.erase(f);
      } else if (startsWith(w, "-Wwarn=") || startsWith(w, "-Wno-error=")) {
        std::string f(w.substr(w.find('=') + 1));
        out.fatal.off.insert(f);
        out.fatal.on.erase(f);
      }
      // The count includes the switch itself. If it is 2 for a switch with one argument, the
      // switch and the next word are both blanked, and the word after that is looked up afresh.
      // While a count is pending, a word is taken as an argument and not looked up.
      if (argumentWords == 0) argumentWords = ghc::outputSwitchWords(w);
      const bool output = argumentWords > 0;
      if (output) --argumentWords;
      if (output || isBlankedSwitch(w) || cancelsForcedSignatures(w)) {
        // Only the bytes of the word are overwritten; line breaks and tabs between words stay,
        // which keeps lines and columns unchanged.
        std::fill(out.text.begin() + static_cast<std::ptrdiff_t>(i),
                  out.text.begin() + static_cast<std::ptrdiff_t>(j), ' ');
        out.changed = true;
      }
      i = j;
    }
  }
  return out;
}

void nameHomeUnitAsGiven(std::vector<ghc::GhcMessage>& messages, std::string_view thisUnitId) {
  // "main-" and a SHA-1 in lower-case hexadecimal.
  constexpr std::string_view prefix = "main-";
  constexpr std::size_t digits = 40;
  // Anything not exactly 45 characters of this shape is left alone, so a unit called "main-tools"
  // keeps its name. The check also stops an empty id, which find would match forever in the loop
  // below.
  if (thisUnitId.size() != prefix.size() + digits || !startsWith(thisUnitId, prefix)) return;
  for (char c : thisUnitId.substr(prefix.size()))
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return;
  // The search restarts from the beginning after each replacement, and still ends because each one
  // shortens the text by 41 characters.
  for (auto& m : messages)
    for (std::size_t at; (at = m.text.find(thisUnitId)) != std::string::npos;)
      m.text.replace(at, thisUnitId.size(), "main");
}

} // namespace Ruvudizaraz::ODU::Core::Compile
