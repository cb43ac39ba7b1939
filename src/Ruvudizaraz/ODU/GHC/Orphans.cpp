// JSON spans, span checks, orders, hashes and text forms of compiler values.
#include "Ruvudizaraz/ODU/GHC/Orphans.hpp"

#include <fmt/format.h>
#include <limits>

namespace Ruvudizaraz::ODU::GHC {
namespace {

// Moves source spans to and from JSON, checks them against a file's text and cuts that text out,
// and gives compiler names and spans an order, a hash and a printed form. Decoding stops at the
// first problem and returns a JsonError, whose context grows from the inside out as the error
// passes up. Decoded numbers are checked only for fitting 32 bits; whether a span lies within a
// text is decided separately by checkSpanIn, which spanText runs before it reads a line.
JsonError typeMismatch(std::string context, std::string expected, const nlohmann::json& v) {
  return {{std::move(context)},
          "parsing " + expected + " failed, expected " + expected + ", but encountered " +
              jsonTypeName(v)};
}

ghc::Outcome<std::int32_t, JsonError> intMember(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return JsonError{{key}, fmt::format("key \"{}\" not found", key)};
  // A number written with a fraction, even 1.0, is stored as floating point and refused here.
  if (!it->is_number_integer()) return typeMismatch(key, "Int", *it);
  auto v = it->get<std::int64_t>();
  // The value is read at 64 bits first, so 2147483648 is reported as out of range instead of
  // wrapping to a negative line.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return JsonError{{key}, "Int out of range"};
  return static_cast<std::int32_t>(v);
}

} // namespace

// Context runs from outermost to innermost; an index joins without a dot, so {"[2]",
// "srcSpanEndCol"} prints as "$[2].srcSpanEndCol".
std::string JsonError::show() const {
  std::string path = "$";
  for (const auto& c : context)
    path += c.empty() || c.front() == '[' ? c : "." + c;
  return "Error in " + path + ": " + message;
}

nlohmann::json toJSON(const ghc::RealSrcSpan& s) {
  return {{"srcSpanFile", s.srcSpanFile.str()},
          {"srcSpanStartLine", s.srcSpanStartLine},
          {"srcSpanStartCol", s.srcSpanStartCol},
          {"srcSpanEndLine", s.srcSpanEndLine},
          {"srcSpanEndCol", s.srcSpanEndCol}};
}

nlohmann::json toJSON(const std::vector<ghc::RealSrcSpan>& ss) {
  // Starting from an explicit array makes an empty list encode as [] and not null.
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : ss)
    a.push_back(toJSON(s));
  return a;
}

ghc::Outcome<ghc::RealSrcSpan, JsonError> parseRealSrcSpan(ghc::Interner& interner,
                                                           const nlohmann::json& v) {
  if (!v.is_object()) return typeMismatch("object", "Object", v);
  auto f = v.find("srcSpanFile");
  if (f == v.end()) return JsonError{{"srcSpanFile"}, "key \"srcSpanFile\" not found"};
  if (!f->is_string()) return typeMismatch("srcSpanFile", "Text", *f);
  ghc::RealSrcSpan s;
  s.srcSpanFile = interner.intern(f->get<std::string>());
  // The two tables run in parallel: a field and its key must keep the same position in both.
  std::int32_t* fields[] = {&s.srcSpanStartLine, &s.srcSpanStartCol, &s.srcSpanEndLine,
                            &s.srcSpanEndCol};
  const char* keys[] = {"srcSpanStartLine", "srcSpanStartCol", "srcSpanEndLine", "srcSpanEndCol"};
  for (int i = 0; i < 4; ++i) {
    auto n = intMember(v, keys[i]);
    if (!n) return n.error();
    *fields[i] = n.value();
  }
  return s;
}

ghc::Outcome<std::vector<ghc::RealSrcSpan>, JsonError> parseRealSrcSpans(ghc::Interner& interner,
                                                                         const nlohmann::json& v) {
  if (!v.is_array()) return typeMismatch("[]", "Array", v);
  std::vector<ghc::RealSrcSpan> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto s = parseRealSrcSpan(interner, v[i]);
    if (!s) {
      JsonError e = s.error();
      // The element's index goes in front of the context the inner parser set, keeping the path in
      // outer-to-inner order.
      e.context.insert(e.context.begin(), fmt::format("[{}]", i));
      return e;
    }
    out.push_back(s.value());
  }
  return out;
}

std::optional<std::string> checkSpanIn(const ghc::SourceLines& text, const ghc::RealSrcSpan& s) {
  if (s.srcSpanStartLine < 1 || s.srcSpanEndLine < 1 || s.srcSpanStartCol < 1 ||
      s.srcSpanEndCol < 1)
    return "lines and columns start at 1";
  // Pairs compare by line, then column: (3,9) to (4,1) passes, (3,9) to (3,8) fails, and equal
  // ends make a valid empty span.
  if (std::pair(s.srcSpanStartLine, s.srcSpanStartCol) >
      std::pair(s.srcSpanEndLine, s.srcSpanEndCol))
    return "the span ends before it starts";
  for (auto [line, col] : {std::pair(s.srcSpanStartLine, s.srcSpanStartCol),
                           std::pair(s.srcSpanEndLine, s.srcSpanEndCol)}) {
    auto l = text.line(static_cast<std::size_t>(line - 1));
    if (!l) return fmt::format("line {} is past the end of the text", line);
    // A column may be one past the line's last character (an end column).
    std::uint32_t units = 0;
    for (std::size_t i = 0; i < l->size(); ++i) {
      unsigned char c = static_cast<unsigned char>((*l)[i]);
      // Counts UTF-16 units from UTF-8 bytes: continuation bytes add nothing, a lead byte from
      // 0xF0 up adds two (a surrogate pair), any other byte one. "abc" gives 3 units, so column 4
      // is the last one accepted.
      if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    int maxCol = ghc::utf16ToGhcColumn(*l, units);
    if (col > maxCol) return fmt::format("column {} is past the end of line {}", col, line);
  }
  return std::nullopt;
}

// The end column is exclusive and lines are joined with '\n'. For lines "ab" and "cd", the span
// (1,2) to (2,2) gives "b\nc".
ghc::Outcome<std::string, SpanError> spanText(const ghc::SourceLines& text,
                                              const ghc::RealSrcSpan& s) {
  if (auto why = checkSpanIn(text, s)) return SpanError{*why};
  std::string out;
  for (std::int32_t line = s.srcSpanStartLine; line <= s.srcSpanEndLine; ++line) {
    // Dereferencing without a test relies on checkSpanIn having found both the first and the last
    // line.
    std::string_view l = *text.line(static_cast<std::size_t>(line - 1));
    std::size_t from = 0, to = l.size();
    if (line == s.srcSpanStartLine)
      from = ghc::utf16ToByteOffset(l, ghc::ghcColumnToUtf16(l, s.srcSpanStartCol));
    if (line == s.srcSpanEndLine)
      to = ghc::utf16ToByteOffset(l, ghc::ghcColumnToUtf16(l, s.srcSpanEndCol));
    if (line != s.srcSpanStartLine) out += '\n';
    // The newline is already added at this point, so a span ending at column 1 of a line still
    // ends with '\n'. The test also keeps the unsigned subtraction from wrapping.
    if (from < to) out.append(l.substr(from, to - from));
  }
  return out;
}

std::strong_ordering compareFastString(const ghc::FastString& a, const ghc::FastString& b) {
  return a <=> b;
}

std::strong_ordering compareSrcSpan(const ghc::SrcSpan& a, const ghc::SrcSpan& b) {
  // Spans of different kinds are ordered by their place in the variant, which also guarantees that
  // the std::get calls below match.
  if (a.index() != b.index()) return a.index() <=> b.index();
  if (auto* ra = std::get_if<ghc::RealSrcSpan>(&a)) {
    const auto& rb = std::get<ghc::RealSrcSpan>(b);
    return *ra <=> rb;
  }
  const auto& ua = std::get<ghc::UnhelpfulSpan>(a);
  const auto& ub = std::get<ghc::UnhelpfulSpan>(b);
  if (ua.reason != ub.reason) return ua.reason <=> ub.reason;
  // The free text takes part only for UnhelpfulOther; for any other reason, equal reasons mean
  // equal spans.
  if (ua.reason == ghc::UnhelpfulSpanReason::UnhelpfulOther) return ua.other <=> ub.other;
  return std::strong_ordering::equal;
}

std::uint64_t hashWithSalt(std::uint64_t salt, const ghc::ModuleName& m) {
  // FNV-1 over the name's characters.
  std::uint64_t h = salt;
  for (unsigned char c : m.moduleNameFS.view())
    h = (h * 0x100000001b3ull) ^ c;
  return h;
}

std::uint64_t occNameUnique(const ghc::OccName& o) {
  // Indexed by the name space's numeric value, so the table must follow the enum's order and cover
  // each of its values.
  static constexpr char tags[] = {'i', 'd', 'v', 'c'};
  return ghc::mkUnique(tags[static_cast<int>(o.occNameSpace)], o.occNameFS.unique());
}

// One FNV step over the whole unique: unlike the module name hash, it depends on the interned
// string's number and not directly on its characters.
std::uint64_t hashWithSalt(std::uint64_t salt, const ghc::OccName& o) {
  return (salt * 0x100000001b3ull) ^ occNameUnique(o);
}

std::string show(const ghc::UnitId& u) {
  return u.unitIdFS.str();
}

std::string show(const ghc::OccName& o) {
  return o.occNameFS.str();
}

// The unit is left out, so modules of the same name from different units print alike.
std::string show(const ghc::Module& m) {
  return m.moduleName.moduleNameFS.str();
}

// Elements arrive already rendered and are joined without spaces: "1" and "2" give "[1,2]", and no
// elements give "[]".
std::string showList(const std::vector<std::string>& shown) {
  std::string out = "[";
  for (std::size_t i = 0; i < shown.size(); ++i)
    out += (i ? "," : "") + shown[i];
  return out + "]";
}

std::string jsonTypeName(const nlohmann::json& v) {
  switch (v.type()) {
  case nlohmann::json::value_t::object:
    return "Object";
  case nlohmann::json::value_t::array:
    return "Array";
  case nlohmann::json::value_t::string:
    return "String";
  case nlohmann::json::value_t::boolean:
    return "Boolean";
  case nlohmann::json::value_t::null:
    return "Null";
  // Signed, unsigned and floating-point values all land here, so a refused 1.5 is reported as a
  // Number where an Int was expected.
  default:
    return "Number";
  }
}

} // namespace Ruvudizaraz::ODU::GHC
