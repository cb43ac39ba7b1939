// Local scopes and binding sites from a module's reference map; see
// LocalBindings.hpp.
#include "Ruvudizaraz/ODU/Spans/LocalBindings.hpp"

#include "Ruvudizaraz/ODU/Spans/HieText.hpp"
#include "ghc/HieQuery.hpp"
#include "ghc/PprHie.hpp"

#include <cctype>
#include <string_view>

namespace Ruvudizaraz::ODU::Spans {

namespace {

using Entry = BindingMap::Entry;

// Because an interval includes its end, the position just after a span's last character still
// counts as inside it: a query starting exactly where a region ends matches that region.
Interval<Types::Position> spanInterval(const GHC::TextOf& texts, const ghc::RealSrcSpan& s) {
  Types::Range r = GHC::realSrcSpanToRange(texts, s);
  return {r.start, r.end};
}

enum class Which { LocalScopes, BindingSites };

// One walk of the reference map for one of the two maps.
BindingMap walk(const Core::RefMap& refs, const BindingsSource& source, const GHC::TextOf& texts,
                Which which) {
  // Stays empty unless both the file and the name cache are there; every name is then stored with
  // no type.
  std::optional<ghc::HieTypeConverter> convert;
  if (source.file && source.names)
    convert.emplace(source.file->hie_types, source.names->interner());
  std::vector<Entry> entries;
  for (const auto& [ident, occurrences] : refs) {
    const auto* name = std::get_if<ghc::Name>(&ident);
    if (!name) continue;
    for (const auto& [span, details] : occurrences) {
      std::optional<Type> type;
      bool typed = false;
      // Adds one region for this occurrence. The type is converted when the first region turns up,
      // so occurrences that yield none cost nothing; `typed` is set before the attempt, so a
      // failed conversion isn't repeated for the next region.
      auto entry = [&](const ghc::RealSrcSpan& s) {
        if (!typed) {
          typed = true;
          if (convert && details.identType) {
            Type t = (*convert)(*details.identType);
            // A null result leaves `type` empty, which keeps the rule that a stored type is never
            // null.
            if (t) type = std::move(t);
          }
        }
        entries.emplace_back(spanInterval(texts, s),
                             NameEnv{{name->nameUnique, BoundName{*name, type}}});
      };
      for (const ghc::ContextInfo& ctx : details.identInfo) {
        if (which == Which::LocalScopes) {
          // Other kinds of scope have no span to index and add no entry.
          if (auto scopes = ghc::getScopeFromContext(ctx))
            for (const ghc::Scope& sc : *scopes)
              if (const auto* local = std::get_if<ghc::LocalScope>(&sc)) entry(local->span);
        } else if (auto site = ghc::getBindSiteFromContext(ctx)) {
          entry(*site);
        }
      }
    }
  }
  return BindingMap(std::move(entries));
}

// The matching entries' environments united in interval order, later
// entries winning, listed by unique.
std::vector<BoundName> lookup(const BindingMap& m, const Types::Position& x,
                              const Types::Position& y, bool dropSystem) {
  // Entries arrive ordered by start, then end, so for one unique the region starting later wins:
  // with 1:0-9:0 and 3:0-5:0 both matching, the second one's type is kept. The map also removes
  // duplicates and fixes the order of the result.
  NameEnv merged;
  m.forEachWith(x, y, [&](const Entry& e) {
    for (const auto& [u, v] : e.second)
      merged.insert_or_assign(u, v);
  });
  std::vector<BoundName> out;
  out.reserve(merged.size());
  for (auto& [u, v] : merged)
    if (!dropSystem || !isSystemName(v.first)) out.push_back(std::move(v));
  return out;
}

Interval<Types::Position> queryInterval(const Bindings& b, const ghc::RealSrcSpan& span) {
  return spanInterval(b.spanTexts, span);
}

} // namespace

Bindings mkBindings(BindingMap localBindings, BindingMap bindingSites) {
  return Bindings{Core::Lazy<BindingMap>::ready(std::move(localBindings)),
                  Core::Lazy<BindingMap>::ready(std::move(bindingSites)), GHC::noTexts()};
}

Bindings bindings(Core::Lazy<Core::RefMap> refMap, BindingsSource source) {
  GHC::TextOf texts = hieSourceTexts(source.file);
  // Each map gets its own deferred walk, holding copies of the reference map handle, the source
  // and the texts, so they live until the walk runs. The texts themselves are made at once, since
  // queries need them too.
  auto make = [refMap, source, texts](Which which) {
    return Core::Lazy<BindingMap>(
        [refMap, source, texts, which] { return walk(refMap.get(), source, texts, which); });
  };
  return Bindings{make(Which::LocalScopes), make(Which::BindingSites), texts};
}

Bindings bindings(const Core::RefMap& refMap, BindingsSource source) {
  return bindings(Core::Lazy<Core::RefMap>::ready(refMap), std::move(source));
}

Bindings combineBindings(const Bindings& a, const Bindings& b) {
  GHC::TextOf texts = preferTexts(a.spanTexts, b.spanTexts);
  // Uniting waits for the first read, which then forces the maps of both sides. For equal
  // intervals b's entries come second, so in a lookup b's type wins for a shared unique.
  return Bindings{
      Core::Lazy<BindingMap>([a, b] { return unite(*a.getLocalBindings, *b.getLocalBindings); }),
      Core::Lazy<BindingMap>([a, b] { return unite(*a.getBindingSites, *b.getBindingSites); }),
      texts};
}

Bindings combineBindings(const std::vector<Bindings>& xs) {
  Bindings acc = mkBindings({}, {});
  for (const Bindings& x : xs)
    acc = combineBindings(acc, x);
  return acc;
}

// Passing the span's start and end in order keeps regions with low <= start and high >= end, that
// is, those containing the whole span.
std::vector<BoundName> getLocalScope(const Bindings& b, const ghc::RealSrcSpan& span) {
  auto i = queryInterval(b, span);
  return lookup(*b.getLocalBindings, i.low, i.high, false);
}

std::vector<BoundName> getDefiningBindings(const Bindings& b, const ghc::RealSrcSpan& span) {
  auto i = queryInterval(b, span);
  return lookup(*b.getBindingSites, i.low, i.high, false);
}

// The ends are swapped on purpose: low <= c and high >= a is overlap. For a = 2:0 and c = 4:0 a
// region 3:0-9:0 matches, while 5:0-9:0 does not.
std::vector<BoundName> getFuzzyScope(const Bindings& b, Types::Position a, Types::Position c) {
  return lookup(*b.getLocalBindings, c, a, true);
}

std::vector<BoundName> getFuzzyDefiningBindings(const Bindings& b, Types::Position a,
                                                Types::Position c) {
  return lookup(*b.getBindingSites, c, a, false);
}

// External names are ruled out before the spelling is looked at, so only the remaining names are
// judged by it: "$dShow" is made up, "$$" and a lone "$" are not.
bool isSystemName(const ghc::Name& n) {
  if (n.isSystemName()) return true;
  if (n.isExternalName()) return false;
  // A user's operator may begin with '$' too ("$$"); the compiler's names
  // continue with a letter.
  std::string_view occ = n.nameOccName.occNameFS.view();
  return occ.size() > 1 && occ[0] == '$' &&
         (std::isalnum(static_cast<unsigned char>(occ[1])) || occ[1] == '_');
}

std::string showBindings(const Bindings&, int) {
  return "<bindings>";
}

std::string showBindingsList(const std::vector<Bindings>& bs) {
  std::string out = "[";
  for (std::size_t i = 0; i < bs.size(); ++i)
    out += (i ? "," : "") + showBindings(bs[i]);
  return out + "]";
}

} // namespace Ruvudizaraz::ODU::Spans
