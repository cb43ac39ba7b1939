/*
 * Supplies the baseline settings and the small conversions around them. The caller of
 * defaultIdeOptions provides only the session function; the callables and lists are filled in
 * here, and fields not assigned keep the header's initialisers. The enumeration helpers return a
 * failure as text in the variant instead of throwing.
 */
#include "Ruvudizaraz/ODU/Types/Options.hpp"

namespace Ruvudizaraz::ODU::Types {

IdePkgLocationOptions defaultIdePkgLocationOptions() {
  // Both lookups answer nullopt, so no package module is located until a host replaces them.
  auto none = [](const std::string&, const std::string&) { return std::optional<std::string>(); };
  return {none, none};
}

std::string_view showOptHaddockParse(OptHaddockParse o) {
  return o == OptHaddockParse::HaddockParse ? "HaddockParse" : "NoHaddockParse";
}

std::variant<OptHaddockParse, std::string> toEnumOptHaddockParse(long long n) {
  if (n == 0) return OptHaddockParse::HaddockParse;
  if (n == 1) return OptHaddockParse::NoHaddockParse;
  // For n = 2 the text ends "tag (2) is outside of enumeration's range (0,1)".
  return "toEnum{OptHaddockParse}: tag (" + std::to_string(n) +
         ") is outside of enumeration's range (0,1)";
}

std::variant<OptHaddockParse, std::string> succOptHaddockParse(OptHaddockParse o) {
  if (o == OptHaddockParse::HaddockParse) return OptHaddockParse::NoHaddockParse;
  return std::string("succ{OptHaddockParse}: tried to take `succ' of last tag in enumeration");
}

std::variant<OptHaddockParse, std::string> predOptHaddockParse(OptHaddockParse o) {
  if (o == OptHaddockParse::NoHaddockParse) return OptHaddockParse::HaddockParse;
  return std::string("pred{OptHaddockParse}: tried to take `pred' of first tag in enumeration");
}

const std::vector<std::string>& haskellKeywords() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> keywords = {
      "as",      "case",    "of",       "class", "instance", "type",   "data",      "family",
      "newtype", "default", "deriving", "do",    "mdo",      "proc",   "rec",       "forall",
      "foreign", "hiding",  "if",       "then",  "else",     "import", "qualified", "hiding",
      "infix",   "infixl",  "infixr",   "let",   "in",       "where",  "module"};
  return keywords;
}

IdeReportProgress clientSupportsProgress(const nlohmann::json& caps) {
  // Each level's type is checked before it is used, because get<bool> throws on a value that is
  // not a boolean; a wrongly typed entry therefore counts as an absent one.
  if (!caps.is_object()) return {false};
  auto w = caps.find("window");
  if (w == caps.end() || !w->is_object()) return {false};
  auto p = w->find("workDoneProgress");
  if (p == w->end() || !p->is_boolean()) return {false};
  return {p->get<bool>()};
}

IdeOptions defaultIdeOptions(std::function<IdeGhcSession(vesk::graph::Action&)> session) {
  IdeOptions o;
  o.optPreprocessor = [](ghc::ParsedModule m) {
    // Empty warning and error lists with the module moved through unchanged: by default nothing is
    // preprocessed.
    return IdePreprocessedSource{{}, {}, std::move(m)};
  };
  o.optGhcSession = std::move(session);
  o.optPkgLocationOpts = defaultIdePkgLocationOptions();
  o.optExtensions = {"hs", "lhs"};
  o.optLanguageSyntax = "haskell";
  // Copies the shared list, so a host may edit its own options without touching the static one.
  o.optKeywords = haskellKeywords();
  o.optCheckProject = [] { return true; };
  o.optCheckParents = [] { return vesk::plugin::CheckParents::CheckOnSave; };
  o.optModifyDynFlags = [](const vesk::plugin::Config&) { return DynFlagsModifications{}; };
  o.optShakeOptions = vesk::graph::shakeOptions();
  return o;
}

} // namespace Ruvudizaraz::ODU::Types
