// Reading the flattened type table of a `.hie` file: the names a type
// mentions (forall binders left out, as the table stores them) and a plain
// text rendering of a type for the command line's point queries.
#pragma once

#include "ghc/HieTypes.hpp"

#include <string>
#include <vector>

namespace hiedb {

// Memoised names per type index; an index outside the table, or a cycle,
// contributes nothing. Thread-safety: one thread at a time.
class TypeNames {
public:
  explicit TypeNames(const std::vector<ghc::HieTypeFlat>& table);
  // The distinct names of the type at `index`, first occurrence first.
  const std::vector<const ghc::Name*>& namesIn(ghc::TypeIndex index);

private:
  const std::vector<ghc::HieTypeFlat>& table_;
  std::vector<std::vector<const ghc::Name*>> names_;
  std::vector<unsigned char> state_; // 0 not visited, 1 in progress, 2 done
  std::vector<const ghc::Name*> none_;
};

// The type at `index` as Haskell-like text ("Maybe Int -> [a]").
std::string renderType(const std::vector<ghc::HieTypeFlat>& table, ghc::TypeIndex index);

} // namespace hiedb
