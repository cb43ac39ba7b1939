// Questions about one position of a loaded `.hie` file, for the command line:
// the innermost AST node at a point (or covering a range) in each of the
// file's trees, the names and types found there, and a readable description
// of those nodes.
#pragma once

#include "ghc/HieTypes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace hiedb {

// A 1-based line and column. Thread-safety: plain value.
struct Position {
  int line = 1;
  int col = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// The innermost node containing the span from `start` to `end` (`start` when
// absent) in each tree of `file`, in ascending order of the trees' paths; a
// tree that does not contain it contributes nothing.
std::vector<const ghc::HieAST*> nodesAtPoint(const ghc::HieFile& file, Position start,
                                             std::optional<Position> end = std::nullopt);

// The names at the point (module-name identifiers left out), in each node's
// identifier order, without repeats.
std::vector<ghc::Name> namesAtPoint(const ghc::HieFile& file, Position start,
                                    std::optional<Position> end = std::nullopt);

// The types at the point: each node's own types, then its identifiers' types.
std::vector<ghc::TypeIndex> typesAtPoint(const ghc::HieFile& file, Position start,
                                         std::optional<Position> end = std::nullopt);

// A description of the nodes at the point: span, syntax annotations, types
// and identifiers with their contexts, one item per line.
std::string describePoint(const ghc::HieFile& file, Position start,
                          std::optional<Position> end = std::nullopt);

} // namespace hiedb
