// Parser runs over strings and the conversion of their messages.
#include "Ruvudizaraz/ODU/GHC/Compat/RunParser.hpp"

#include "ghc/Parse.hpp"

namespace Ruvudizaraz::ODU::GHC::Compat {

// Runs a parser over a string and sorts the outcome by parseFailed into POk, which shares the
// syntax, or PFailed, which carries one error per problem. A failure's messages then pass through
// renderMessages to become envelopes.
ghc::ParsedModule moduleParser(std::string_view text) {
  return ghc::parseModuleText(text);
}

ParseResult runParser(const ghc::DynFlags&, ghc::Interner& interner, std::string_view str,
                      const Parser& parser) {
  auto parsed = std::make_shared<const ghc::ParsedModule>(parser(str));
  // Problems are read only when the parse failed; a success carries an empty set of messages.
  if (!parsed->parseFailed()) return POk{std::move(parsed), {}};
  PFailed failed;
  auto file = interner.intern("<interactive>");
  for (const auto& p : parsed->problems)
    failed.messages.psErrors.push_back(
        {ghc::RealSrcSpan{file, p.span.startLine, p.span.startCol, p.span.endLine, p.span.endCol},
         {p.description},
         Severity::SevError});
  return failed;
}

std::optional<std::function<std::vector<MsgEnvelope>(const ghc::DynFlags&)>>
pFailedWithErrorMessages(const ParseResult& r) {
  const auto* failed = std::get_if<PFailed>(&r);
  if (!failed) return std::nullopt;
  // The errors are copied into the closure, so the function stays usable after the parse result is
  // gone.
  return
      [errors = renderMessages(failed->messages).second](const ghc::DynFlags&) { return errors; };
}

std::pair<std::vector<MsgEnvelope>, std::vector<MsgEnvelope>> renderMessages(const PsMessages& m) {
  // The parser's messages are rendered already: each is its own bullets.
  return {m.psWarnings, m.psErrors};
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
