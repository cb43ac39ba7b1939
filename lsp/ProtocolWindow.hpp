// Protocol types of the window: messages to the user and work-done progress.
//
// Thread-safety: plain values.
#pragma once

#include "lsp/ProtocolDocument.hpp"

namespace lsp {

// Lower numbers are more severe, so a threshold such as "warnings and worse" means values up to 2.
enum class MessageType { Error = 1, Warning = 2, Info = 3, Log = 4 };
LSP_JSON_INT_ENUM(MessageType)

struct ShowMessageParams {
  MessageType type = MessageType::Info;
  std::string message;
};
LSP_JSON_STRUCT(ShowMessageParams, type, message)
using LogMessageParams = ShowMessageParams;

struct WorkDoneProgressCreateParams {
  ProgressToken token;
};
LSP_JSON_STRUCT(WorkDoneProgressCreateParams, token)

struct WorkDoneProgressCancelParams {
  ProgressToken token;
};
LSP_JSON_STRUCT(WorkDoneProgressCancelParams, token)

// The three progress values; each writes its "kind".
struct WorkDoneProgressBegin {
  std::string title;
  std::optional<bool> cancellable;
  std::optional<std::string> message;
  // Presence is tested, not the value, so 0 is still sent; only an empty optional omits the key.
  std::optional<UInt> percentage;
};
// With every field empty this still encodes as {"kind":"report"}, which is a valid report.
struct WorkDoneProgressReport {
  std::optional<bool> cancellable;
  std::optional<std::string> message;
  std::optional<UInt> percentage;
};
struct WorkDoneProgressEnd {
  std::optional<std::string> message;
};
// Written by hand because "kind" is not a member: the encoders add it as a constant and the
// decoders check it.
void to_json(Json& j, const WorkDoneProgressBegin& v);
void from_json(const Json& j, WorkDoneProgressBegin& v);
void to_json(Json& j, const WorkDoneProgressReport& v);
void from_json(const Json& j, WorkDoneProgressReport& v);
void to_json(Json& j, const WorkDoneProgressEnd& v);
void from_json(const Json& j, WorkDoneProgressEnd& v);

struct ProgressParams {
  ProgressToken token;
  // Kept as raw JSON, since the token decides what it means. Encode one of the structs above into
  // it, or decode it by its kind. A missing key reads as null instead of throwing.
  Json value;
};
LSP_JSON_STRUCT(ProgressParams, token, value)

} // namespace lsp
