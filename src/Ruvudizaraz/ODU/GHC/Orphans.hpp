// What compiler values need beyond the compiler layer's own types: the JSON
// form of real source spans (five flat members, both directions), checking a
// span that came back from a client against the text it is to index, the
// orders, hashes and text forms that containers and logs use.
//
// Thread-safety: pure functions.
#pragma once

#include "ghc/DriverOutcome.hpp"
#include "ghc/Name.hpp"
#include "ghc/Positions.hpp"

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::GHC {

// A JSON reading failure: the path of contexts to the failing value
// ("[1]", "srcSpanEndCol") and what was wrong.
struct JsonError {
  std::vector<std::string> context;
  std::string message;
  std::string show() const; // "Error in $[1].srcSpanEndCol: key ... not found"
};

nlohmann::json toJSON(const ghc::RealSrcSpan& s);
nlohmann::json toJSON(const std::vector<ghc::RealSrcSpan>& ss);
// Members read in order, stopping at the first failure; extra members are
// ignored; the numbers are not checked (see `checkSpanIn`).
ghc::Outcome<ghc::RealSrcSpan, JsonError> parseRealSrcSpan(ghc::Interner& interner,
                                                           const nlohmann::json& v);
ghc::Outcome<std::vector<ghc::RealSrcSpan>, JsonError> parseRealSrcSpans(ghc::Interner& interner,
                                                                         const nlohmann::json& v);

// Why a span cannot index the text: lines and columns start at 1, the start
// is not after the end, both lines exist and each column is at most one past
// its line's last column. None when it can.
std::optional<std::string> checkSpanIn(const ghc::SourceLines& text, const ghc::RealSrcSpan& s);
struct SpanError {
  std::string message;
};
// The bytes a span covers, after checking it.
ghc::Outcome<std::string, SpanError> spanText(const ghc::SourceLines& text,
                                              const ghc::RealSrcSpan& s);

// Orders: real spans before unhelpful ones; real spans by file text, start,
// end; unhelpful ones by reason, then by the text of `UnhelpfulOther`.
std::strong_ordering compareSrcSpan(const ghc::SrcSpan& a, const ghc::SrcSpan& b);
std::strong_ordering compareFastString(const ghc::FastString& a, const ghc::FastString& b);

// Hashes seeded with the FNV-1 offset basis by default.
inline constexpr std::uint64_t kDefaultSalt = 0xcbf29ce484222325ull;
std::uint64_t hashWithSalt(std::uint64_t salt, const ghc::ModuleName& m);
// Over the name's unique: its namespace's tag letter in the top byte, the
// interned string's unique below.
std::uint64_t hashWithSalt(std::uint64_t salt, const ghc::OccName& o);
std::uint64_t occNameUnique(const ghc::OccName& o);

// Text forms: the bare texts GHC prints.
std::string show(const ghc::UnitId& u);
std::string show(const ghc::OccName& o);
std::string show(const ghc::Module& m); // the module name only
// "[a,b]" of already shown elements.
std::string showList(const std::vector<std::string>& shown);

// The JSON kind of a value as the decoders' failure texts name it
// ("Object", "Array", "String", "Boolean", "Null", "Number").
std::string jsonTypeName(const nlohmann::json& v);

} // namespace Ruvudizaraz::ODU::GHC
