// The table of supported compilers; see Compilers.hpp.
#include "ghc/Compilers.hpp"

#include <algorithm>
#include <array>

namespace ghc {

namespace {
// Exact versions: a patch release writes its own interface version ("9002"
// is 9.0.2's), which the `.hi` reader checks.
constexpr std::array kSupported = {
    SupportedCompiler{"9.0.2", "4.15.1.0", "0.7.0"},
    SupportedCompiler{"9.6.6", "4.18.2.1", "0.10.0"},
};
} // namespace

std::span<const SupportedCompiler> supportedCompilers() {
  return kSupported;
}

const SupportedCompiler* supportedCompiler(std::string_view numericVersion) {
  auto it = std::find_if(kSupported.begin(), kSupported.end(),
                         [&](const SupportedCompiler& c) { return c.version == numericVersion; });
  return it == kSupported.end() ? nullptr : &*it;
}

std::string supportedVersionsText() {
  std::string out;
  for (std::size_t i = 0; i < kSupported.size(); ++i) {
    if (i) out += i + 1 == kSupported.size() ? " and " : ", ";
    out += kSupported[i].version;
  }
  return out;
}

bool isGhc90(std::string_view numericVersion) {
  return numericVersion.starts_with("9.0.");
}

} // namespace ghc
