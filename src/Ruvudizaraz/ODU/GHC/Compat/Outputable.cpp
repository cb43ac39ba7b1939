// User-style rendering and message envelopes of logged compiler messages.
#include "Ruvudizaraz/ODU/GHC/Compat/Outputable.hpp"

namespace Ruvudizaraz::ODU::GHC::Compat {
namespace {

bool startsWith(std::string_view s, std::string_view p) {
  // substr clamps the length, so a string shorter than the prefix simply compares unequal.
  return s.substr(0, p.size()) == p;
}

// Whether `spelling` names the same warning flag as `flag` (any of the
// table's spellings of either).
bool sameFlag(std::string_view spelling, std::string_view flag) {
  // Lets a spelling the table doesn't know still match itself.
  if (spelling == flag) return true;
  auto a = ghc::warningFlagConstructor(spelling), b = ghc::warningFlagConstructor(flag);
  // Both must be in the table; two different unknown spellings never count as the same flag.
  return a && b && *a == *b;
}

} // namespace

std::string printWithoutUniques(const ghc::ppr::Doc& d) {
  return ghc::ppr::render(d, {});
}

std::string printWithoutUniques(const ghc::Name& n) {
  return printOutputable(n);
}

std::string printWithoutUniques(const ghc::IfaceTypePtr& t) {
  return printOutputable(t);
}

std::string printSDocQualifiedUnsafe(NamePprCtx ctx, const ghc::Name& n) {
  ghc::PprOptions o;
  // Only AlwaysQualify turns qualification on; QualifyUnlessInScope prints the same as
  // NeverQualify, as no scope is consulted here.
  o.qualifyNames = ctx == NamePprCtx::AlwaysQualify;
  return ghc::ppr::render(ghc::pprName(n, o), {});
}

ghc::ppr::Doc textDoc(std::string s) {
  return ghc::ppr::text(std::move(s));
}

bool warningFlagEnabled(const ghc::DynFlags& flags, std::string_view flag) {
  // The compiler reported it under these settings, so it is on unless they
  // switch it off afterwards.
  bool on = true;
  // Flags apply left to right and the last one that concerns this flag decides. For
  // unused-imports, "-Wno-unused-imports" followed by "-Weverything" ends on, and the reverse
  // order ends off. -Werror=flag also switches its flag on, while -Wno-error= and -Wwarn= affect
  // only whether it is fatal and leave this result alone.
  for (std::string_view w : flags.warningFlags) {
    if (w == "-w")
      on = false;
    else if (w == "-Weverything") // every flag, one switched off earlier too
      on = true;
    else if (startsWith(w, "-Wno-") && !startsWith(w, "-Wno-error=") && sameFlag(w.substr(5), flag))
      on = false;
    else if (startsWith(w, "-fno-warn-") && sameFlag(w.substr(10), flag))
      on = false;
    else if ((startsWith(w, "-W") && !startsWith(w, "-Wno-") && !startsWith(w, "-Werror") &&
              !startsWith(w, "-Wwarn") && sameFlag(w.substr(2), flag)) ||
             (startsWith(w, "-fwarn-") && sameFlag(w.substr(7), flag)) ||
             (startsWith(w, "-Werror=") && sameFlag(w.substr(8), flag)))
      on = true;
  }
  return on;
}

bool warningFlagFatal(const ghc::DynFlags& flags, std::string_view flag) {
  // -Werror makes every warning flag fatal and -Wwarn none; the per-flag
  // forms change one flag.
  bool fatal = false;
  // The last relevant flag wins here too: "-Werror" then "-Wwarn=unused-imports" leaves that one
  // flag non-fatal and others fatal, but in the reverse order -Werror makes it fatal again.
  // Whether the flag is on at all is not considered here.
  for (std::string_view w : flags.warningFlags) {
    if (w == "-Werror")
      fatal = true;
    else if (w == "-Wwarn")
      fatal = false;
    else if (startsWith(w, "-Werror=") && sameFlag(w.substr(8), flag))
      fatal = true;
    else if ((startsWith(w, "-Wwarn=") && sameFlag(w.substr(7), flag)) ||
             (startsWith(w, "-Wno-error=") && sameFlag(w.substr(11), flag)))
      fatal = false;
  }
  return fatal;
}

MsgEnvelope mkWarnMsg(const ghc::DynFlags& flags, const std::optional<DiagnosticReason>& reason,
                      const ghc::SrcSpan& span, NamePprCtx, const std::string& doc) {
  MsgEnvelope m{span, {doc}, Severity::SevWarning};
  // Without a flag there is no per-flag setting to consult, so only the settings' general choice
  // to treat warnings as errors counts.
  auto plainWarning = [&] {
    return flags.warningsAreErrors() ? Severity::SevError : Severity::SevWarning;
  };
  if (!reason) {
    m.errMsgSeverity = plainWarning();
  } else if (auto* w = std::get_if<reason::WarningWithFlag>(&*reason)) {
    // The reason holds a constructor such as Opt_WarnUnusedImports; the table turns it into the
    // flag's name, and one it doesn't know is used as it stands.
    auto name = ghc::warningFlagName(w->flag);
    std::string_view flag = name ? *name : std::string_view(w->flag);
    // Tested before fatality, so a flag that is switched off is ignored even under -Werror. The
    // envelope is still returned, and callers must look at its severity to drop it.
    if (!warningFlagEnabled(flags, flag))
      m.errMsgSeverity = Severity::SevIgnore;
    else if (warningFlagFatal(flags, flag))
      m.errMsgSeverity = Severity::SevError;
    else
      m.errMsgSeverity = Severity::SevWarning;
  } else if (std::holds_alternative<reason::WarningWithoutFlag>(*reason)) {
    m.errMsgSeverity = plainWarning();
  } else {
    // The remaining reason is an error without a flag, which no warning setting can lower.
    m.errMsgSeverity = Severity::SevError;
  }
  return m;
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
