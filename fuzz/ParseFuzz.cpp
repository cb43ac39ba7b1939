// libFuzzer entry point for the in-process parser as the module summary uses
// it: any text must give a model (or a refusal of text nested too deep)
// whose spans lie within the text, never a crash, a hang or undefined
// behaviour. Built and run by scripts/fuzz.
#include "ghc/Parse.hpp"
#include "ghc/ParseLimits.hpp"
#include "ghc/SyntaxPrint.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void inside(const ghc::SyntaxSpan& s, std::size_t size) {
  if (s.startByte > s.endByte || s.endByte > size) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::stop_source never;
  auto parsed = ghc::parseModuleText(text, never.get_token());
  if (!parsed) std::abort(); // only a stop gives none
  if (const ghc::ParseProblem* why = ghc::refusal(*parsed)) {
    inside(why->span, size);
    return 0;
  }
  // What the summary reads: the header's name and the imports.
  if (parsed->header) inside(parsed->header->name.span, size);
  for (const auto& i : parsed->imports) {
    inside(i.span, size);
    inside(i.moduleName.span, size);
  }
  for (const auto& d : parsed->declarations)
    inside(d.span, size);
  (void)ghc::printParsedModule(*parsed);
  return 0;
}
