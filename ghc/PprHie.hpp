// Rendering of the `.hie` type table: an entry is expanded into a full type
// (following the table's indices) and converted into an interface type, as
// GHC's `recoverFullType` and `hieTypeToIface` do, so that it prints with the
// interface-type printer exactly as GHC prints it for hover.
#pragma once

#include "ghc/HieTypes.hpp"
#include "ghc/IfaceType.hpp"

#include <string>
#include <vector>

namespace ghc {

// Converts entries of one type table, sharing the conversions of entries that
// several types refer to. A malformed table (an index out of range, a cycle)
// yields a placeholder variable where the broken reference is, never a crash
// (as does nesting deeper than any real type, which would exhaust the stack);
// the placeholders' texts are interned in `interner`, which must outlive the
// types returned. Thread-safety: one thread at a time; the table must outlive
// the converter.
class HieTypeConverter {
public:
  HieTypeConverter(const std::vector<HieTypeFlat>& table, Interner& interner);
  IfaceTypePtr operator()(TypeIndex i);

private:
  const std::vector<HieTypeFlat>& table_;
  std::vector<IfaceTypePtr> done_;
  std::vector<bool> busy_;
  int depth_ = 0;
  Interner& interner_;
  IfaceTypePtr placeholder(std::string_view what);
  IfaceAppArgs args(const HieArgs& a);
};

// The type at `i` of `table` as an interface type.
IfaceTypePtr hieTypeToIface(const std::vector<HieTypeFlat>& table, TypeIndex i, Interner& interner);

// `printOutputable` of the type at `i`.
std::string printHieType(const std::vector<HieTypeFlat>& table, TypeIndex i);

} // namespace ghc
