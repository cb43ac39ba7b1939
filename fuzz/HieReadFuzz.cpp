// libFuzzer entry point for the .hie reader: any bytes must give a file or an
// error value, never a crash, a leak or undefined behaviour. Built and run
// by scripts/fuzz with clang (-fsanitize=fuzzer,address,undefined).
#include "ghc/HieQuery.hpp"
#include "ghc/HieRead.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ghc::NameCache cache; // shared across inputs, as in a session
  auto r = ghc::readHieFileFromBytes({data, size}, "fuzz.hie", cache);
  if (r.ok()) {
    // Whatever reads as a file must also survive the queries.
    const auto& f = r.value().hie_file_result;
    auto refs = ghc::generateReferencesMap(f.hie_asts);
    for (const auto& [path, root] : f.hie_asts.getAsts) {
      (void)ghc::nodeInfoPrime(root);
      (void)ghc::smallestContainingPoint(f.hie_asts, root.nodeSpan.srcSpanStartLine,
                                         root.nodeSpan.srcSpanStartCol);
    }
    (void)ghc::hieExportNames(f);
    (void)refs;
  }
  return 0;
}
