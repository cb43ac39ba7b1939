// JSON forms of the document types that are unions or carry nullable fields.
#include "lsp/ProtocolDocument.hpp"

namespace lsp {

void to_json(Json& j, const ProgressToken& t) {
  // Assigning the held alternative gives a bare JSON number or string, with no wrapper that says
  // which kind it is.
  std::visit([&](const auto& v) { j = v; }, t.value);
}

void from_json(const Json& j, ProgressToken& t) {
  // The JSON type alone picks the alternative, so 7 and "7" decode to different tokens. A float
  // such as 7.0 counts as neither and throws.
  if (j.is_string())
    t.value = j.get<std::string>();
  else if (j.is_number_integer())
    t.value = j.get<std::int32_t>();
  else
    throw Json::type_error::create(302, "a progress token is an integer or a string", &j);
}

void to_json(Json& j, const OptionalVersionedTextDocumentIdentifier& v) {
  j = Json{{"uri", v.uri}};
  // The key is written even when there is no version, as {"uri": ..., "version": null}. putField
  // would drop the key instead.
  j["version"] = v.version ? Json(*v.version) : Json(nullptr);
}

void from_json(const Json& j, OptionalVersionedTextDocumentIdentifier& v) {
  v.uri = j.at("uri").get<Uri>();
  // Reading is more lenient than writing: a missing key and a null both leave the version empty.
  getField(j, "version", v.version);
}

void to_json(Json& j, const TextDocumentContentChangeEvent& v) {
  std::visit([&](const auto& c) { j = c; }, v);
}

void from_json(const Json& j, TextDocumentContentChangeEvent& v) {
  // The presence of a range decides the alternative, and a null range counts as none. contains()
  // must come first, because operator[] on a const Json needs the key to exist.
  if (j.contains("range") && !j["range"].is_null())
    v = j.get<TextDocumentContentChangePartial>();
  else
    v = j.get<TextDocumentContentChangeWholeDocument>();
}

void to_json(Json& j, const MarkupKind& k) {
  j = k == MarkupKind::Markdown ? "markdown" : "plaintext";
}

void from_json(const Json& j, MarkupKind& k) {
  // get_ref throws a type error if the value is not a string, so only unknown strings reach the
  // final branch.
  const auto& s = j.get_ref<const std::string&>();
  if (s == "markdown")
    k = MarkupKind::Markdown;
  else if (s == "plaintext")
    k = MarkupKind::PlainText;
  else
    throw Json::type_error::create(302, "unknown markup kind " + s, &j);
}

} // namespace lsp
