// JSON-RPC 2.0 message model: request ids, response errors with the standard
// codes, and the classification of one decoded JSON value into a request, a
// notification or a response (or the error answer the peer is owed).
#pragma once

#include "lsp/JsonText.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace lsp {

using Json = nlohmann::json;

// Error codes of JSON-RPC and of the LSP range above it.
enum class ErrorCodes : std::int32_t {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  InternalError = -32603,
  ServerNotInitialized = -32002,
  UnknownErrorCode = -32001,
  RequestFailed = -32803,
  ServerCancelled = -32802,
  ContentModified = -32801,
  RequestCancelled = -32800,
};

// A request id: an integer or a string. `1` and `"1"` are different ids.
struct RequestId {
  std::variant<std::int32_t, std::string> value;

  RequestId() : value(std::int32_t{0}) {}
  RequestId(std::int32_t n) : value(n) {}
  RequestId(std::string s) : value(std::move(s)) {}
  RequestId(const char* s) : value(std::string(s)) {}

  bool isInt() const { return std::holds_alternative<std::int32_t>(value); }
  friend bool operator==(const RequestId&, const RequestId&) = default;
  friend auto operator<=>(const RequestId&, const RequestId&) = default;
};

// The text form of an id: decimal for integers, quoted for strings, so the
// two kinds stay distinguishable in logs.
std::string showRequestId(const RequestId& id);

void to_json(Json& j, const RequestId& id);
// Accepts only what a JSON-RPC id may be here: a string or an integer that
// fits in 32 bits. Anything else is absent.
std::optional<RequestId> requestIdFromJson(const Json& j);
// The same check as a JSON conversion (throws nlohmann::json::exception).
void from_json(const Json& j, RequestId& id);

struct RequestIdHash {
  std::size_t operator()(const RequestId& id) const;
};

struct ResponseError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;

  ResponseError() = default;
  ResponseError(ErrorCodes c, std::string m, std::optional<Json> d = std::nullopt)
      : code(static_cast<std::int32_t>(c)), message(std::move(m)), data(std::move(d)) {}
  ResponseError(std::int32_t c, std::string m, std::optional<Json> d = std::nullopt)
      : code(c), message(std::move(m)), data(std::move(d)) {}
  friend bool operator==(const ResponseError&, const ResponseError&) = default;
};

void to_json(Json& j, const ResponseError& e);
void from_json(const Json& j, ResponseError& e);

struct RequestMessage {
  RequestId id;
  std::string method;
  Json params; // null when absent
};

struct NotificationMessage {
  std::string method;
  Json params; // null when absent
};

struct ResponseMessage {
  std::optional<RequestId> id; // absent for the null id
  std::variant<Json, ResponseError> outcome;
};

using Message = std::variant<RequestMessage, NotificationMessage, ResponseMessage>;

// What is owed for a value that is not a valid message: the error answer
// (sent with `id`, or with the null id when absent) or, for an invalid
// notification, nothing but a log line.
struct InvalidMessage {
  ResponseError error;
  std::optional<RequestId> id;
  bool answer = true;
};

std::variant<Message, InvalidMessage> classifyMessage(const Json& value);

// A frame's body that is no JSON text the reader takes (not UTF-8, nested too
// deep, not JSON): answered with a parse error.
struct UnreadableBody {
  std::string why;
};

// One frame's body read as the transport reads it.
std::variant<Message, InvalidMessage, UnreadableBody> decodeMessageBody(std::string_view body);

Json encodeRequest(const RequestMessage& m);
Json encodeNotification(const NotificationMessage& m);
// Takes the outcome by value: a result is moved into the message, not copied.
Json encodeResponse(const std::optional<RequestId>& id, std::variant<Json, ResponseError> outcome);
// The whole text of a response whose result is already written.
std::string encodeResponseText(const RequestId& id, const RawJson& result);

} // namespace lsp
