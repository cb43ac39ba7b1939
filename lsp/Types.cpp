// JSON forms and names of the protocol's base types.
#include "lsp/Types.hpp"

#include <limits>

namespace lsp {
namespace {

using nlohmann::json;

// A protocol unsigned integer; negative or too large numbers are refused
// rather than wrapped, since they come from the outside.
UInt readUInt(const json& j, const char* field) {
  // at() throws when the field is missing, so every field read this way is required.
  const json& v = j.at(field);
  if (!v.is_number_integer())
    throw json::type_error::create(302, std::string(field) + " must be an integer", &v);
  // The library keeps unsigned and signed integers apart, and each kind is checked in its own
  // type. Reading a huge unsigned value as signed first could turn it negative. The largest value
  // accepted is 2147483647; 2147483648 is refused.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u >= kUIntModulus)
      throw json::out_of_range::create(406, std::string(field) + " out of range", &v);
    return static_cast<UInt>(u);
  }
  auto n = v.get<std::int64_t>();
  if (n < 0 || n >= static_cast<std::int64_t>(kUIntModulus))
    throw json::out_of_range::create(406, std::string(field) + " out of range", &v);
  return static_cast<UInt>(n);
}

// The value of an optional field: absent and null both read as absent.
const json* optionalField(const json& j, const char* field) {
  // find() yields end() for a value that is not an object too, so that also reads as absent. The
  // returned pointer refers into j and is valid only while j is alive and unchanged.
  auto it = j.find(field);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// Both bounds are inclusive. Callers cast the result straight to an enum, so lo and hi must match
// its first and last enumerator, with no gaps between them.
int readEnum(const json& j, int lo, int hi, const char* what) {
  if (!j.is_number_integer())
    throw json::type_error::create(302, std::string(what) + " must be an integer", &j);
  // An unsigned value of 2^63 or more turns negative here and then falls below lo, which is 1 in
  // both uses.
  auto n = j.get<std::int64_t>();
  if (n < lo || n > hi)
    throw json::out_of_range::create(406, std::string(what) + " out of range", &j);
  return static_cast<int>(n);
}

} // namespace

std::string_view show(DiagnosticSeverity s) {
  switch (s) {
  case DiagnosticSeverity::Error:
    return "DiagnosticSeverity_Error";
  case DiagnosticSeverity::Warning:
    return "DiagnosticSeverity_Warning";
  case DiagnosticSeverity::Information:
    return "DiagnosticSeverity_Information";
  case DiagnosticSeverity::Hint:
    return "DiagnosticSeverity_Hint";
  }
  // Reached only by a value outside the enumerators, which a cast can produce. Without a default
  // case, the compiler can warn when a new enumerator is not handled.
  return "DiagnosticSeverity_Error";
}

std::string_view show(DiagnosticTag t) {
  switch (t) {
  case DiagnosticTag::Unnecessary:
    return "DiagnosticTag_Unnecessary";
  case DiagnosticTag::Deprecated:
    return "DiagnosticTag_Deprecated";
  }
  return "DiagnosticTag_Unnecessary";
}

// Positions and ranges are the bulk of large answers (an outline, a long
// reference list): built in place, without the initializer-list copies.
void to_json(json& j, const Position& p) {
  // j must hold an object before get_ref, which throws on any other type. The object is a sorted
  // map, so "character" comes before "line" in the written text whatever the order of insertion.
  j = json::object();
  auto& o = j.get_ref<json::object_t&>();
  o.emplace("line", p.line);
  o.emplace("character", p.character);
}
void from_json(const json& j, Position& p) {
  p.line = readUInt(j, "line");
  p.character = readUInt(j, "character");
}

void to_json(json& j, const Range& r) {
  j = json::object();
  auto& o = j.get_ref<json::object_t&>();
  // operator[] inserts a null value under the key, and to_json then fills that same element in
  // place.
  to_json(o["start"], r.start);
  to_json(o["end"], r.end);
}
void from_json(const json& j, Range& r) {
  // Both ends are required, but their order is not checked: a range whose end precedes its start
  // is read as it stands.
  j.at("start").get_to(r.start);
  j.at("end").get_to(r.end);
}

void to_json(json& j, const Location& l) {
  j = json::object();
  auto& o = j.get_ref<json::object_t&>();
  o["uri"] = l.uri;
  to_json(o["range"], l.range);
}
void from_json(const json& j, Location& l) {
  j.at("uri").get_to(l.uri);
  j.at("range").get_to(l.range);
}

void to_json(json& j, const DiagnosticSeverity& s) {
  j = static_cast<int>(s);
}
void from_json(const json& j, DiagnosticSeverity& s) {
  // The bounds mirror the enumerators Error to Hint. A new severity needs a wider bound here as
  // well as a case in show().
  s = static_cast<DiagnosticSeverity>(readEnum(j, 1, 4, "severity"));
}

void to_json(json& j, const DiagnosticTag& t) {
  j = static_cast<int>(t);
}
void from_json(const json& j, DiagnosticTag& t) {
  t = static_cast<DiagnosticTag>(readEnum(j, 1, 2, "tag"));
}

void to_json(json& j, const CodeDescription& c) {
  // The doubled braces matter: a list of pairs whose first items are strings becomes an object,
  // here with the single key "href".
  j = json{{"href", c.href}};
}
void from_json(const json& j, CodeDescription& c) {
  j.at("href").get_to(c.href);
}

void to_json(json& j, const DiagnosticRelatedInformation& r) {
  j = json{{"location", r.location}, {"message", r.message}};
}
void from_json(const json& j, DiagnosticRelatedInformation& r) {
  j.at("location").get_to(r.location);
  j.at("message").get_to(r.message);
}

void to_json(json& j, const Diagnostic& d) {
  j = json::object();
  j["range"] = d.range;
  if (d.severity) j["severity"] = *d.severity;
  // The visitor writes whichever alternative is held, so an integer code becomes a JSON number and
  // a text code a JSON string.
  if (d.code) std::visit([&](const auto& c) { j["code"] = c; }, *d.code);
  if (d.codeDescription) j["codeDescription"] = *d.codeDescription;
  if (d.source) j["source"] = *d.source;
  j["message"] = d.message;
  if (d.tags) j["tags"] = *d.tags;
  if (d.relatedInformation) j["relatedInformation"] = *d.relatedInformation;
  if (d.data) j["data"] = *d.data;
}

void from_json(const json& j, Diagnostic& d) {
  // The optional fields below are assigned only when present, so without this reset a reused d
  // would keep values from its earlier content.
  d = Diagnostic{};
  j.at("range").get_to(d.range);
  j.at("message").get_to(d.message);
  if (auto* v = optionalField(j, "severity")) d.severity = v->get<DiagnosticSeverity>();
  if (auto* v = optionalField(j, "code")) {
    // The JSON type alone picks the alternative: the string "12" stays text and is not turned into
    // the integer 12.
    if (v->is_string()) {
      d.code = v->get<std::string>();
    } else {
      if (!v->is_number_integer())
        throw json::type_error::create(302, "code must be an integer or a string", v);
      auto n = v->get<std::int64_t>();
      if (n < std::numeric_limits<std::int32_t>::min() ||
          n > std::numeric_limits<std::int32_t>::max())
        throw json::out_of_range::create(406, "code out of range", v);
      d.code = static_cast<std::int32_t>(n);
    }
  }
  if (auto* v = optionalField(j, "codeDescription")) d.codeDescription = v->get<CodeDescription>();
  if (auto* v = optionalField(j, "source")) d.source = v->get<std::string>();
  // Each element passes through the tag's own from_json, so a single unknown tag, such as 3,
  // throws and the whole diagnostic is refused.
  if (auto* v = optionalField(j, "tags")) d.tags = v->get<std::vector<DiagnosticTag>>();
  if (auto* v = optionalField(j, "relatedInformation"))
    d.relatedInformation = v->get<std::vector<DiagnosticRelatedInformation>>();
  // Uses find() directly because optionalField would lose an explicit null. {"data": null} gives a
  // present value holding null, which to_json writes out again, while a missing key leaves d.data
  // empty.
  if (auto it = j.find("data"); it != j.end()) d.data = *it;
}

} // namespace lsp
