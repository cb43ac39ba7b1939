// A value-or-error result used across the compiler-driving modules, so that
// nothing in this layer reports failure by throwing across its boundary.
#pragma once

#include "result/Result.hpp"

#include <string>

namespace ghc {

// A failure of the driver layer: what went wrong and, where there is one, the
// path (executable, file or directory) it was about.
struct DriverError {
  std::string message;
  std::string path;
};

// Either a value of T or an error of E.
template <class T, class E = DriverError> using Outcome = result::Result<T, E>;

} // namespace ghc
