// JSON-RPC 2.0 message classification and encoding.
#include "lsp/JsonRpc.hpp"

#include "lsp/Framing.hpp"

#include <functional>
#include <limits>

namespace lsp {

// Turns a message body into a typed message and typed messages back into JSON. On the way in,
// decodeMessageBody checks and parses the text, then classifyMessage sorts the value into a
// request, notification or response, or into an error that says which id to answer and whether to
// answer at all. On the way out, the encode functions build a JSON tree, except
// encodeResponseText, which splices an already written result into the text. Ids cross the JSON
// boundary through requestIdFromJson and to_json, which keep integers and strings apart.
std::string showRequestId(const RequestId& id) {
  if (id.isInt()) return std::to_string(std::get<std::int32_t>(id.value));
  return Json(std::get<std::string>(id.value)).dump();
}

void to_json(Json& j, const RequestId& id) {
  std::visit([&](const auto& v) { j = v; }, id.value);
}

std::optional<RequestId> requestIdFromJson(const Json& j) {
  if (j.is_string()) return RequestId(j.get<std::string>());
  // True for signed and unsigned integers alike, but not for floating-point numbers, so an id
  // written as 1.0 falls through to nullopt.
  if (j.is_number_integer()) {
    // Unsigned values above INT64_MAX arrive as unsigned; both checks matter.
    if (j.is_number_unsigned()) {
      auto u = j.get<std::uint64_t>();
      // Compared before narrowing: 2147483647 passes and 2147483648 is refused. Read as signed,
      // 18446744073709551615 would wrap to -1 and pass for a valid id.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
      return RequestId(static_cast<std::int32_t>(u));
    }
    auto n = j.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return RequestId(static_cast<std::int32_t>(n));
  }
  return std::nullopt;
}

void from_json(const Json& j, RequestId& id) {
  auto parsed = requestIdFromJson(j);
  if (!parsed)
    throw Json::type_error::create(302, "a request id is a string or a 32-bit integer", &j);
  // Assigned only after the check, so a throw leaves the caller's id as it was.
  id = std::move(*parsed);
}

std::size_t RequestIdHash::operator()(const RequestId& id) const {
  if (id.isInt()) return std::hash<std::int32_t>{}(std::get<std::int32_t>(id.value));
  return std::hash<std::string>{}(std::get<std::string>(id.value)) ^ 0x9e3779b97f4a7c15ull;
}

void to_json(Json& j, const ResponseError& e) {
  j = Json{{"code", e.code}, {"message", e.message}};
  // Tests whether data is set, not what it holds: a set null is still written as a member.
  if (e.data) j["data"] = *e.data;
}

void from_json(const Json& j, ResponseError& e) {
  e.code = j.at("code").get<std::int32_t>();
  // contains() must come first, because operator[] on a const object has no defined result for a
  // missing key. Unlike a missing code, which throws, a missing or non-string message just becomes
  // empty.
  e.message = j.contains("message") && j["message"].is_string() ? j["message"].get<std::string>()
                                                                : std::string();
  if (j.contains("data"))
    e.data = j["data"];
  else
    e.data.reset();
}

namespace {

// With the defaults, the error is answered under the null id.
InvalidMessage invalid(std::string why, std::optional<RequestId> id = std::nullopt,
                       bool answer = true) {
  return InvalidMessage{ResponseError(ErrorCodes::InvalidRequest, std::move(why)), std::move(id),
                        answer};
}

} // namespace

std::variant<Message, InvalidMessage> classifyMessage(const Json& value) {
  if (!value.is_object()) {
    // Batches are not part of LSP; one error answers the whole value.
    return invalid(value.is_array() ? "Batch messages are not supported"
                                    : "A message must be a JSON object");
  }
  std::optional<RequestId> id;
  // Keeps an absent id (a notification) apart from a null one, since both leave `id` empty. It
  // also serves as the answer flag below, so a faulty notification gets no reply.
  bool hasId = value.contains("id");
  if (hasId && !value["id"].is_null()) {
    id = requestIdFromJson(value["id"]);
    if (!id) return invalid("The id must be a string or a 32-bit integer");
  }
  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0")
    return invalid("The jsonrpc member must be \"2.0\"", id, hasId);

  // A method member alone decides that this is a request or notification; result and error are
  // then not looked at.
  auto method = value.find("method");
  if (method != value.end()) {
    if (!method->is_string()) return invalid("The method must be a string", id, hasId);
    Json params;
    if (auto p = value.find("params"); p != value.end()) {
      if (!p->is_object() && !p->is_array() && !p->is_null())
        return invalid("The params must be an object or an array", id, hasId);
      params = *p;
    }
    if (!hasId) return NotificationMessage{method->get<std::string>(), std::move(params)};
    if (!id) return invalid("A request must not have the null id");
    return RequestMessage{*id, method->get<std::string>(), std::move(params)};
  }

  bool hasResult = value.contains("result");
  bool hasError = value.contains("error");
  // Exactly one of the two must be present. Presence counts, not value, so {"id":3,"result":null}
  // with the right version is a successful response.
  if (hasId && hasResult != hasError) {
    if (hasResult) return ResponseMessage{id, value["result"]};
    const Json& e = value["error"];
    if (!e.is_object() || !e.contains("code") || !e["code"].is_number_integer())
      return invalid("A response error must have an integer code", std::nullopt, false);
    try {
      return ResponseMessage{id, e.get<ResponseError>()};
    } catch (const Json::exception&) {
      return invalid("A response error code must fit in 32 bits", std::nullopt, false);
    }
  }
  // Neither a request nor a well-formed response: a request without a method
  // is answered with its id when it has one.
  // Something response-like is never answered: answering a peer's response
  // could start an endless exchange of errors.
  if (hasResult || hasError)
    return invalid("A response must have an id and exactly one of result and error", std::nullopt,
                   false);
  // Reached only without method, result and error, so {"jsonrpc":"2.0"} alone is answered under
  // the null id.
  return invalid("A request must have a method", id, true);
}

Json encodeRequest(const RequestMessage& m) {
  Json j{{"jsonrpc", "2.0"}, {"id", m.id}, {"method", m.method}};
  if (!m.params.is_null()) j["params"] = m.params;
  return j;
}

Json encodeNotification(const NotificationMessage& m) {
  Json j{{"jsonrpc", "2.0"}, {"method", m.method}};
  if (!m.params.is_null()) j["params"] = m.params;
  return j;
}

Json encodeResponse(const std::optional<RequestId>& id, std::variant<Json, ResponseError> outcome) {
  Json j{{"jsonrpc", "2.0"}};
  // The null id is written out, not omitted, because classifyMessage takes a response only when an
  // id member is present.
  j["id"] = id ? Json(*id) : Json(nullptr);
  if (auto* r = std::get_if<Json>(&outcome))
    j["result"] = std::move(*r);
  else
    j["error"] = std::get<ResponseError>(outcome);
  return j;
}

std::string encodeResponseText(const RequestId& id, const RawJson& result) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  if (const auto* n = std::get_if<std::int32_t>(&id.value))
    out += std::to_string(*n);
  else
    appendJsonString(out, std::get<std::string>(id.value));
  // The 12 covers the 10 characters of the result key with its comma and colon, plus the closing
  // brace.
  out.reserve(out.size() + result.text.size() + 12);
  out += ",\"result\":";
  // Inserted unchecked, so the text must be exactly one complete JSON value.
  out += result.text;
  out += '}';
  return out;
}

std::variant<Message, InvalidMessage, UnreadableBody> decodeMessageBody(std::string_view body) {
  if (!isValidUtf8(body)) return UnreadableBody{"the message is not valid UTF-8"};
  // A depth of exactly maxJsonNesting is still accepted. The check runs on the text, before any
  // tree is built.
  if (jsonNestingDepth(body) > maxJsonNesting)
    return UnreadableBody{"the message nests deeper than " + std::to_string(maxJsonNesting) +
                          " levels"};
  // No callback and no exceptions: a syntax error comes back as a discarded value, tested next.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return UnreadableBody{"the message is not valid JSON"};
  auto classified = classifyMessage(value);
  if (auto* bad = std::get_if<InvalidMessage>(&classified)) return std::move(*bad);
  return std::move(std::get<Message>(classified));
}

} // namespace lsp
