// The local scopes and binding sites of one module: from the reference map of
// its extended-interface AST, two interval maps from source regions to the
// local names they scope or bind, with queries for a span (exact) and for a
// stretch between two positions (fuzzy, for positions that could not be
// translated exactly between document versions). The rule set stores one
// value per module; completions ask `getFuzzyScope` for local names.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/Spans/IntervalMap.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/IfaceType.hpp"
#include "ghc/Name.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Spans {

// The type recorded for one occurrence, as an interface type (never null).
using Type = ghc::IfaceTypePtr;
using BoundName = std::pair<ghc::Name, std::optional<Type>>;
// Keyed by the name's unique, as the compiler's name environments are.
using NameEnv = std::map<std::uint64_t, BoundName>;
using BindingMap = IntervalMap<Types::Position, NameEnv>;

// Thread-safety: immutable; the maps are built once, by their first reader,
// and then shared.
struct Bindings {
  // For each local scope region: the names whose scope it is.
  Core::Lazy<BindingMap> getLocalBindings;
  // For each binding-site region (a whole value or pattern binding): the
  // names bound there.
  Core::Lazy<BindingMap> getBindingSites;
  // The texts the maps' columns were counted with, so that the span of an
  // exact query converts the same way.
  GHC::TextOf spanTexts = GHC::noTexts();
};

// The record from two ready maps whose columns count one unit each.
Bindings mkBindings(BindingMap localBindings, BindingMap bindingSites);

// What `bindings` reads besides the reference map: the extended-interface
// file whose type table the map's type indices point into and whose source
// text gives the columns, and the name cache that interns the placeholder
// texts of a broken type table. Without a file, occurrences carry no type
// and columns count one unit each.
struct BindingsSource {
  std::shared_ptr<const ghc::HieFile> file;
  std::shared_ptr<ghc::NameCache> names;
};

// The maps are built when first read.
Bindings bindings(Core::Lazy<Core::RefMap> refMap, BindingsSource source);
Bindings bindings(const Core::RefMap& refMap, BindingsSource source);

// Field by field, every entry of both sides kept; the empty value holds two
// empty maps.
Bindings combineBindings(const Bindings& a, const Bindings& b);
Bindings combineBindings(const std::vector<Bindings>& xs);

// The names in scope over the whole span.
std::vector<BoundName> getLocalScope(const Bindings& b, const ghc::RealSrcSpan& span);
// The names whose binding site encloses the span.
std::vector<BoundName> getDefiningBindings(const Bindings& b, const ghc::RealSrcSpan& span);
// The names in scope somewhere in a..b, names the compiler made up left out.
std::vector<BoundName> getFuzzyScope(const Bindings& b, Types::Position a, Types::Position c);
// The names whose binding site meets a..b.
std::vector<BoundName> getFuzzyDefiningBindings(const Bindings& b, Types::Position a,
                                                Types::Position c);

// Whether the compiler made the name up: a system name, or a local name of
// the compiler's generated forms ("$d…", "$co…"), which the `.hie` format
// stores as plain local names.
bool isSystemName(const ghc::Name& n);

// "<bindings>", whatever the precedence.
std::string showBindings(const Bindings& b, int precedence = 0);
std::string showBindingsList(const std::vector<Bindings>& bs);

} // namespace Ruvudizaraz::ODU::Spans
