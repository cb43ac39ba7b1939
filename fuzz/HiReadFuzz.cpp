// libFuzzer entry point for the .hi reader: any bytes must give an interface
// or an error value, never a crash, a leak or undefined behaviour. Built and
// run by scripts/fuzz.
#include "ghc/IfaceBinary.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ghc::NameCache cache; // shared across inputs, as in a session
  std::span<const std::uint8_t> bytes(data, size);
  (void)ghc::readIfaceHeader(bytes, "fuzz.hi");
  auto iface = ghc::decodeModIface(bytes, cache, "fuzz.hi");
  if (iface.ok()) {
    // What reads as an interface is used: its declarations' hashes print.
    for (const auto& [hash, decl] : iface.value().mi_decls)
      (void)hash.text();
  }
  return 0;
}
