// A parser run over a string, as plugins run one: the in-process parser
// over text that names no file ("<interactive>", from line 1, column 1),
// its outcome as a success or a failure with the parser's messages, and the
// conversions of those messages into the envelopes diagnostics are made
// from.
//
// Thread-safety: pure functions; the interner is the caller's to guard.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Parser.hpp"
#include "ghc/Syntax.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::GHC::Compat {

struct POk {
  std::shared_ptr<const ghc::ParsedModule> value;
  PsMessages messages; // warnings only
};
struct PFailed {
  PsMessages messages; // the errors, at their spans in "<interactive>"
};
using ParseResult = std::variant<POk, PFailed>;

// A parser of text; the in-process module parser is the one there is.
using Parser = std::function<ghc::ParsedModule(std::string_view)>;
ghc::ParsedModule moduleParser(std::string_view text);

// Runs `parser` over `str`. The settings are those a parse starts from; the
// in-process parser reads every extension's syntax whatever they enable.
ParseResult runParser(const ghc::DynFlags& settings, ghc::Interner& interner, std::string_view str,
                      const Parser& parser = moduleParser);

// On a failed parse: a function (whatever its argument) giving the parse's
// error messages, its warnings left out. Nothing on a successful parse.
std::optional<std::function<std::vector<MsgEnvelope>(const ghc::DynFlags&)>>
pFailedWithErrorMessages(const ParseResult& r);

// The parser's messages as envelopes: (warnings, errors), each bag in order.
std::pair<std::vector<MsgEnvelope>, std::vector<MsgEnvelope>> renderMessages(const PsMessages& m);

} // namespace Ruvudizaraz::ODU::GHC::Compat
