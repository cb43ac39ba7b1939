// Base types of the protocol: positions, ranges, locations and diagnostics,
// with their JSON forms (the protocol's field names) next to them.
//
// Positions are 0-based and count what the client counts; converting from the
// compiler's 1-based code-point columns is the span helpers' job, not this
// module's. Coordinates are the protocol's `UInt` (0 .. 2^31-1) and arithmetic
// on them wraps modulo 2^31.
//
// JSON decoding (`from_json`) throws nlohmann::json::exception on malformed
// input, as nlohmann's conversions do; the message layer catches it and answers
// with a protocol error, so no exception leaves the library.
//
// Thread-safety: plain values; all functions are pure.
#pragma once

#include "lsp/Uri.hpp"

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lsp {

// The protocol's unsigned integer, 0 .. 2147483647.
using UInt = std::uint32_t;
inline constexpr UInt kUIntModulus = 0x80000000u;

// Addition modulo 2^31: a sum that reaches 2^31 has 2^31 subtracted.
constexpr UInt addUInt(UInt a, UInt b) {
  return (a + b) & (kUIntModulus - 1);
}

// The non-negative residue of a signed value modulo 2^31.
constexpr UInt toUInt(std::int64_t v) {
  std::int64_t r = v % static_cast<std::int64_t>(kUIntModulus);
  if (r < 0) r += kUIntModulus;
  return static_cast<UInt>(r);
}

struct Position {
  UInt line = 0;
  UInt character = 0;

  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

struct Range {
  Position start{};
  Position end{};

  friend bool operator==(const Range&, const Range&) = default;
  friend auto operator<=>(const Range&, const Range&) = default;
};

// Whether `inner` lies within `outer`, ends included; an inverted `inner`
// whose ends both lie inside counts as inside.
constexpr bool isSubrangeOf(const Range& inner, const Range& outer) {
  return !(inner.start < outer.start) && !(outer.end < inner.end);
}

// Whether `p` lies in `r`, both ends included.
constexpr bool positionInRange(const Position& p, const Range& r) {
  return !(p < r.start) && !(r.end < p);
}

struct Location {
  Uri uri{};
  Range range{};

  friend bool operator==(const Location&, const Location&) = default;
  friend auto operator<=>(const Location&, const Location&) = default;
};

enum class DiagnosticSeverity { Error = 1, Warning = 2, Information = 3, Hint = 4 };

// The severity's name: "DiagnosticSeverity_Error", "DiagnosticSeverity_Warning",
// "DiagnosticSeverity_Information", "DiagnosticSeverity_Hint".
std::string_view show(DiagnosticSeverity s);

enum class DiagnosticTag { Unnecessary = 1, Deprecated = 2 };

// "DiagnosticTag_Unnecessary", "DiagnosticTag_Deprecated".
std::string_view show(DiagnosticTag t);

struct CodeDescription {
  Uri href;

  friend bool operator==(const CodeDescription&, const CodeDescription&) = default;
};

struct DiagnosticRelatedInformation {
  Location location{};
  std::string message{};

  friend bool operator==(const DiagnosticRelatedInformation&,
                         const DiagnosticRelatedInformation&) = default;
};

// A diagnostic's code: an integer or a text.
using DiagnosticCode = std::variant<std::int32_t, std::string>;

// Fields in the protocol's order.
struct Diagnostic {
  Range range{};
  std::optional<DiagnosticSeverity> severity{};
  std::optional<DiagnosticCode> code{};
  std::optional<CodeDescription> codeDescription{};
  std::optional<std::string> source{};
  std::string message{};
  std::optional<std::vector<DiagnosticTag>> tags{};
  std::optional<std::vector<DiagnosticRelatedInformation>> relatedInformation{};
  std::optional<nlohmann::json> data{};

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// JSON conversions. Absent optional fields are left out of the object (never
// written as null); on reading, a null counts as absent except for `data`,
// whose value may be any JSON, null included.
void to_json(nlohmann::json& j, const Position& p);
void from_json(const nlohmann::json& j, Position& p);
void to_json(nlohmann::json& j, const Range& r);
void from_json(const nlohmann::json& j, Range& r);
void to_json(nlohmann::json& j, const Location& l);
void from_json(const nlohmann::json& j, Location& l);
void to_json(nlohmann::json& j, const DiagnosticSeverity& s);
void from_json(const nlohmann::json& j, DiagnosticSeverity& s);
void to_json(nlohmann::json& j, const DiagnosticTag& t);
void from_json(const nlohmann::json& j, DiagnosticTag& t);
void to_json(nlohmann::json& j, const CodeDescription& c);
void from_json(const nlohmann::json& j, CodeDescription& c);
void to_json(nlohmann::json& j, const DiagnosticRelatedInformation& r);
void from_json(const nlohmann::json& j, DiagnosticRelatedInformation& r);
void to_json(nlohmann::json& j, const Diagnostic& d);
void from_json(const nlohmann::json& j, Diagnostic& d);

} // namespace lsp
