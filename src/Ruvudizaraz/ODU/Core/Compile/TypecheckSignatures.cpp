// Forced missing-signature warnings; see TypecheckSignatures.hpp.
#include "Ruvudizaraz/ODU/Core/Compile/TypecheckSignatures.hpp"

#include "ghc/Compilers.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/IfaceSyntax.hpp"

#include <cctype>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Turns GHC's forced missing-signature warnings back into what a module's own switches would have
// shown. The forced flags make GHC warn about bindings and pattern synonyms whatever the module
// asked; each message is then parsed into a name and signature, the module's switches are replayed
// in order to find the reason that applies, and the message is relabelled or dropped. Export
// status comes from the interface and matters only where an exported-only switch is on. Nothing
// here keeps state between calls except the constant flag list.
constexpr std::string_view kAll = "Opt_WarnMissingSignatures";
constexpr std::string_view kExported = "Opt_WarnMissingExportedSignatures";
constexpr std::string_view kPatSyns = "Opt_WarnMissingPatternSynonymSignatures";
// Since GHC 9.2.
constexpr std::string_view kExportedPatSyns = "Opt_WarnMissingExportedPatternSynonymSignatures";

constexpr std::string_view kBindingHeader = "Top-level binding with no type signature:";
constexpr std::string_view kPatSynHeader = "Pattern synonym with no type signature:";

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// GHC 9.0 decides the signature warnings otherwise than the later compilers.
// Which of the signature warnings a switch turns on or off: (constructor, on).
std::optional<std::pair<std::string_view, bool>> signatureSwitch(std::string_view w,
                                                                 std::string_view version) {
  // These two only change whether a warning is fatal, so they must be caught before the "-Wno-"
  // and "-W" branches, which would take "error=..." or "warn=..." for a warning name.
  if (startsWith(w, "-Wwarn=") || startsWith(w, "-Wno-error=")) return std::nullopt;
  std::string_view name;
  bool on = true;
  // -Werror=x also turns x on, hence on stays true. The longer prefixes are tried before plain
  // "-W": "-Wno-missing-signatures" must yield "missing-signatures" with on false, not the name
  // "no-missing-signatures".
  if (startsWith(w, "-Werror=")) {
    name = w.substr(8);
  } else if (startsWith(w, "-Wno-")) {
    name = w.substr(5);
    on = false;
  } else if (startsWith(w, "-fno-warn-")) {
    name = w.substr(10);
    on = false;
  } else if (startsWith(w, "-fwarn-")) {
    name = w.substr(7);
  } else if (startsWith(w, "-W")) {
    name = w.substr(2);
  } else {
    return std::nullopt;
  }
  auto ctor = ghc::warningFlagConstructor(name, version);
  if (!ctor ||
      (*ctor != kAll && *ctor != kExported && *ctor != kPatSyns && *ctor != kExportedPatSyns))
    return std::nullopt;
  return std::pair{*ctor, on};
}

struct OwnSwitches {
  bool all = false, exported = false, patSyns = false, exportedPatSyns = false;
};

// Later switches win, as GHC applies them; -Wall and -Weverything hold what
// they hold in the compiler's own groups.
OwnSwitches ownSwitches(const ghc::DynFlags& own) {
  // Starts with everything off and folds the switches left to right, so order matters: "-Wall
  // -Wno-missing-signatures" leaves only patSyns on, while the reverse order leaves both on.
  OwnSwitches s;
  const bool exportedPatSynFlag = !ghc::isGhc90(own.compilerVersion);
  for (std::string_view w : own.warningFlags) {
    if (w == "-w" || w == "-Wno-everything") {
      s = {};
    } else if (w == "-Weverything") {
      s = {true, true, true, exportedPatSynFlag};
    } else if (w == "-Wall") {
      s.all = s.patSyns = true;
    } else if (w == "-Wno-all") {
      s.all = s.patSyns = false;
    } else if (auto sw = signatureSwitch(w, own.compilerVersion)) {
      // signatureSwitch returns no constructor but these four, so the last branch can only be the
      // exported pattern synonym one.
      bool& field = sw->first == kAll        ? s.all
                    : sw->first == kExported ? s.exported
                    : sw->first == kPatSyns  ? s.patSyns
                                             : s.exportedPatSyns;
      field = sw->second;
    }
  }
  return s;
}

// Lines of text, each without its line feed.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    std::size_t nl = text.find('\n', at);
    // Text ending in a line feed yields a final empty line, and empty text yields one empty line,
    // so joining the result with line feeds restores the input. The views point into the caller's
    // text.
    out.push_back(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  return s;
}

} // namespace

const std::vector<std::string>& forcedSignatureFlags() {
  // The exported-only switch is turned off because on GHC 9.0 it would silence unexported names
  // even with the other two on. The -Wwarn= entries undo an earlier -Werror, so a forced warning
  // cannot fail the compile.
  static const std::vector<std::string> flags = {
      "-Wmissing-signatures", "-Wmissing-pattern-synonym-signatures",
      "-Wno-missing-exported-signatures", "-Wwarn=missing-signatures",
      "-Wwarn=missing-pattern-synonym-signatures"};
  return flags;
}

bool cancelsForcedSignatures(std::string_view word) {
  // The groups that switch exported-only on, or the others off.
  if (word == "-Weverything" || word == "-Wno-everything" || word == "-Wno-all") return true;
  // For example, "-Wno-missing-signatures" and "-Wmissing-exported-signatures" both cancel the
  // forced flags, while "-Wmissing-signatures" agrees with them and gives false.
  auto sw = signatureSwitch(word, {});
  if (!sw || startsWith(word, "-Werror=")) return false;
  // Off for all or for pattern synonyms, or on for exported names only.
  return sw->first == kExported || sw->first == kExportedPatSyns ? sw->second : !sw->second;
}

std::optional<SignatureWarning> parseSignatureWarning(std::string_view message) {
  SignatureWarning w;
  std::string_view rest;
  if (startsWith(message, kBindingHeader)) {
    rest = message.substr(kBindingHeader.size());
  } else if (startsWith(message, kPatSynHeader)) {
    rest = message.substr(kPatSynHeader.size());
    w.patternSynonym = true;
  } else {
    return std::nullopt;
  }
  // GHC hangs the signature by two columns under the header when it does not
  // fit beside it; every line of it carries those two.
  if (startsWith(rest, " ")) {
    w.signature = std::string(rest.substr(1));
  } else if (startsWith(rest, "\n")) {
    auto lines = linesOf(rest.substr(1));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view l = lines[i];
      // Only the two hang columns go, so deeper indentation inside a multi-line type survives.
      if (startsWith(l, "  ")) l.remove_prefix(2);
      if (i) w.signature += '\n';
      w.signature += l;
    }
  } else {
    return std::nullopt;
  }
  std::string_view sig = w.signature;
  if (w.patternSynonym) {
    if (!startsWith(sig, "pattern ")) return std::nullopt;
    sig.remove_prefix(8);
  }
  // The first " :: " ends the name; later ones can belong to kind annotations inside the type. A
  // separator at position 0 would mean an empty name and is refused.
  std::size_t colons = sig.find(" :: ");
  if (colons == std::string_view::npos || colons == 0) return std::nullopt;
  std::string_view name = sig.substr(0, colons);
  if (name.size() > 2 && name.front() == '(' && name.back() == ')')
    name = name.substr(1, name.size() - 2);
  // Copied out because name is a view into w.signature. "(+++) :: Int -> Int" gives the name
  // "+++", while the signature keeps its parentheses.
  w.name = std::string(name);
  return w;
}

bool isSignatureWarning(const ghc::GhcMessage& m) {
  return m.reason &&
         (*m.reason == kAll || *m.reason == kExported || *m.reason == kPatSyns ||
          *m.reason == kExportedPatSyns) &&
         parseSignatureWarning(m.text).has_value();
}

std::optional<std::string> ownSignatureReason(const ghc::DynFlags& own, bool patternSynonym,
                                              bool exported) {
  OwnSwitches s = ownSwitches(own);
  if (ghc::isGhc90(own.compilerVersion)) {
    // The first of exported-only, all, pattern synonyms that is on decides.
    bool warned = patternSynonym ? s.patSyns : (s.all || s.exported);
    // On 9.0 the exported-only switch narrows the others too: with it and missing-signatures both
    // on, an unexported binding stays silent. The reason need not match the kind of name: under
    // -Wall a pattern synonym is reported as kAll.
    if (!warned || (s.exported && !exported)) return std::nullopt;
    return std::string(s.exported ? kExported : s.all ? kAll : kPatSyns);
  }
  // Bindings and pattern synonyms each: every one while their own flag is
  // on, else the exported ones while their exported-only flag is.
  const bool every = patternSynonym ? s.patSyns : s.all;
  const bool onlyExported = patternSynonym ? s.exportedPatSyns : s.exported;
  if (every) return std::string(patternSynonym ? kPatSyns : kAll);
  if (onlyExported && exported) return std::string(patternSynonym ? kExportedPatSyns : kExported);
  return std::nullopt;
}

ExportedNames exportedNames(const ghc::ModIface& iface) {
  ExportedNames out;
  // The flag in each pair must be built the same way as the patternSynonym lookup in
  // asOwnSignatureWarnings, or exported pattern synonyms would count as unexported.
  for (const auto& avail : iface.mi_exports)
    for (const auto& n : ghc::availNames(avail))
      out.emplace(n.nameOccName.occNameSpace == ghc::NameSpace::DataName,
                  n.nameOccName.occNameFS.str());
  return out;
}

std::vector<ghc::GhcMessage> asOwnSignatureWarnings(const ghc::DynFlags& own,
                                                    const std::vector<ghc::GhcMessage>& forced,
                                                    const std::optional<ExportedNames>& exports) {
  std::vector<ghc::GhcMessage> out;
  for (const auto& m : forced) {
    auto w = parseSignatureWarning(m.text);
    if (!w) continue;
    bool exported = !exports || exports->count({w->patternSynonym, w->name});
    auto reason = ownSignatureReason(own, w->patternSynonym, exported);
    if (!reason) continue;
    // Works on a copy, leaving the forced message as GHC wrote it. Reason and flag name change
    // together so they keep agreeing; text and span stay.
    ghc::GhcMessage shown = m;
    shown.reason = *reason;
    shown.warningFlag = std::string(*ghc::warningFlagName(*reason));
    out.push_back(std::move(shown));
  }
  return out;
}

std::string compilableSignature(std::string signature, bool explicitForAll) {
  if (explicitForAll) return signature;
  // With "f :: forall {a}. a -> a", at is 5, the dot is at 10 within type and the binders are
  // "{a}", giving "f :: a -> a". A signature such as "f :: forall a. a -> a" comes back unchanged.
  std::size_t colons = signature.find(" :: ");
  if (colons == std::string::npos) return signature;
  std::size_t at = colons + 4;
  std::string_view type = std::string_view(signature).substr(at);
  if (!startsWith(type, "forall ")) return signature;
  std::size_t dot = type.find('.');
  if (dot == std::string_view::npos) return signature;
  // Every binder between "forall" and "." must be an inferred one, "{a}".
  std::string_view binders = trimLeft(type.substr(7, dot - 7));
  while (!binders.empty()) {
    if (binders.front() != '{') return signature;
    // If the first dot lies inside a binder, as in a qualified kind, the closing brace is cut off
    // and the signature is left alone rather than split in the wrong place.
    std::size_t close = binders.find('}');
    if (close == std::string_view::npos) return signature;
    binders = trimLeft(binders.substr(close + 1));
  }
  std::string_view after = trimLeft(type.substr(dot + 1));
  return signature.substr(0, at) + std::string(after);
}

} // namespace Ruvudizaraz::ODU::Core::Compile
