// JSON forms of the work-done progress values, which carry their kind.
#include "lsp/ProtocolWindow.hpp"

namespace lsp {

namespace {

void expectKind(const Json& j, const char* kind) {
  // The object test must come first, because value() throws its own error on anything else. A
  // missing kind becomes an empty string, which matches none of the kinds used below and so
  // throws.
  if (!j.is_object() || j.value("kind", std::string()) != kind)
    throw Json::type_error::create(302, std::string("expected progress kind ") + kind, &j);
}

} // namespace

void to_json(Json& j, const WorkDoneProgressBegin& v) {
  // Each inner pair starts with a string, so nlohmann builds an object and not an array. The
  // optional fields are then added only if present.
  j = Json{{"kind", "begin"}, {"title", v.title}};
  putField(j, "cancellable", v.cancellable);
  putField(j, "message", v.message);
  putField(j, "percentage", v.percentage);
}

void from_json(const Json& j, WorkDoneProgressBegin& v) {
  // Runs before any field is read, so a value of another kind throws and leaves v untouched.
  expectKind(j, "begin");
  // Required, unlike the fields after it: a begin without a title throws.
  getField(j, "title", v.title);
  getField(j, "cancellable", v.cancellable);
  getField(j, "message", v.message);
  getField(j, "percentage", v.percentage);
}

void to_json(Json& j, const WorkDoneProgressReport& v) {
  j = Json{{"kind", "report"}};
  putField(j, "cancellable", v.cancellable);
  putField(j, "message", v.message);
  putField(j, "percentage", v.percentage);
}

void from_json(const Json& j, WorkDoneProgressReport& v) {
  expectKind(j, "report");
  getField(j, "cancellable", v.cancellable);
  getField(j, "message", v.message);
  getField(j, "percentage", v.percentage);
}

void to_json(Json& j, const WorkDoneProgressEnd& v) {
  j = Json{{"kind", "end"}};
  putField(j, "message", v.message);
}

void from_json(const Json& j, WorkDoneProgressEnd& v) {
  expectKind(j, "end");
  getField(j, "message", v.message);
}

} // namespace lsp
