// Errors as values at the boundary of the build graph: database creation,
// profile writing and runs report failure through these types, never by an
// exception that escapes the library.
#pragma once

#include "result/Result.hpp"

#include <string>

namespace vesk::graph {

struct Error {
  std::string message;
};

// A value or an error of the graph (database creation, profiles, runs).
template <class T> using Result = result::Result<T, Error>;

} // namespace vesk::graph
