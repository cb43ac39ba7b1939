// Printing of names and interface types as GHC prints them: precedence and
// parentheses, infix operators, lists, tuples and sums, `*`/`Type`, promoted
// ticks, equality predicates, invisible arguments hidden, RuntimeRep and
// multiplicity variables defaulted in user style, and GHC's rule for when a
// `forall` is shown. `printOutputable` is the user-style rendering (no
// uniques, unqualified names, line length 100) that hover, completion and the
// lenses show.
#pragma once

#include "ghc/IfaceType.hpp"
#include "ghc/KnownKey.hpp"
#include "ghc/Name.hpp"
#include "ghc/PprDoc.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ghc {

// What the printer shows. The default is GHC's user style as `printOutputable`
// uses it; `dumpStyle()` is the style of `ghc --show-iface`.
struct PprOptions {
  // Prefix names from modules other than `thisModule` with their module.
  bool qualifyNames = false;
  std::optional<ModuleName> thisModule;
  // A name-printing context: when set, it decides for each external name the
  // qualifier to print ("M" for `M.x`), or none for an unqualified name. It
  // takes precedence over `qualifyNames`. Built-in syntax is never qualified.
  std::function<std::optional<std::string>(const Name&)> qualifier;
  // Print the kind of lifted types as `*` (a compiler session's default) instead of `Type`.
  bool starIsType = false;
  // GHC 9.6's promotion ticks, given what is in scope (whether a type
  // constructor of this name is): a promoted data constructor is ticked only
  // where its name alone would name that type (and `'[]`, `'(,)` always), a
  // promoted list only when empty or of one element, a promoted tuple
  // always. Unset, every promoted name is ticked, as GHC 9.0 prints and 9.6
  // prints without a scope.
  std::function<bool(std::string_view occ)> typeInScope;
  // User style: default RuntimeRep and Multiplicity variables, hide casts and
  // coercions, show `~` for homogeneous equalities.
  bool userStyle = true;
  // The compiler whose names these are: which of them are built-in syntax.
  KnownKeyVersion compiler = KnownKeyVersion::Ghc9002;

  static PprOptions dumpStyle(const ModuleName& thisModule, KnownKeyVersion compiler);
};

enum class ShowForAllFlag { ShowForAllMust, ShowForAllWhen };

// GHC's precedences.
enum class PprPrec : int {
  topPrec = 0,
  sigPrec = 1,
  funPrec = 2,
  opPrec = 2,
  starPrec = 3,
  appPrec = 4
};

// A type as `ppr` prints it: a `forall` at the top is always shown.
ppr::Doc pprIfaceType(const IfaceTypePtr& t, const PprOptions& o = {});
ppr::Doc pprPrecIfaceType(PprPrec p, const IfaceTypePtr& t, const PprOptions& o = {});
// A type as a signature prints it: with `ShowForAllWhen` the top-level
// `forall` is shown only when a bound variable has a kind mentioning a
// variable or is visible (`forall k ->`).
ppr::Doc pprIfaceSigmaType(ShowForAllFlag show, const IfaceTypePtr& t, const PprOptions& o = {});

// A name as GHC's `ppr` shows it (operators bare), and in prefix position
// (operators parenthesised).
ppr::Doc pprName(const Name& n, const PprOptions& o = {});
ppr::Doc pprPrefixName(const Name& n, const PprOptions& o = {});

// Whether an occurrence's text is an operator (GHC's `isLexSym`).
bool isLexSym(std::string_view occ);
bool isSymOcc(const OccName& occ);

// The user-style texts, line length 100.
std::string printOutputable(const IfaceTypePtr& t);
std::string printOutputable(const Name& n);
// Where a name is defined, as GHC words it after "Defined": "at F:L:C" for a
// real span (its start), "in ‘M’" for an external or wired-in name without
// one, "at <reason>" for an internal or system name without one. The quotes
// are always U+2018 and U+2019: GHC picks them by its locale, the editor
// should not see the server's.
std::string pprNameDefnLoc(const Name& n);

// A type as a user-facing signature (`ShowForAllWhen`), as `:type` shows it.
std::string printSigmaType(const IfaceTypePtr& t, const PprOptions& o = {});

} // namespace ghc
