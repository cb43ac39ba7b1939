// Protocol types of text documents: identifiers, items, the synchronisation
// notifications, edits, commands, markup and published diagnostics.
//
// Thread-safety: plain values.
#pragma once

#include "lsp/ProtocolJson.hpp"
#include "lsp/Types.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace lsp {

// A progress token: an integer or a string (the two kinds never compare equal).
struct ProgressToken {
  std::variant<std::int32_t, std::string> value;
  // The variant compares the held alternative first, then the value, so integer 1 and string "1"
  // differ.
  friend bool operator==(const ProgressToken&, const ProgressToken&) = default;
  // All integer tokens order before all string tokens, whatever their values. That is a total
  // order, so a token can key a std::map.
  friend auto operator<=>(const ProgressToken&, const ProgressToken&) = default;
};
void to_json(Json& j, const ProgressToken& t);
void from_json(const Json& j, ProgressToken& t);

struct TextDocumentIdentifier {
  Uri uri;
};
// The macro turns each listed member name into the JSON key. Renaming a member therefore changes
// the wire format, and a member left out of the list is neither written nor read.
LSP_JSON_STRUCT(TextDocumentIdentifier, uri)

struct VersionedTextDocumentIdentifier {
  Uri uri;
  // The default serves values built in C++. Decoding still requires the key and throws when
  // "version" is missing.
  std::int32_t version = 0;
};
LSP_JSON_STRUCT(VersionedTextDocumentIdentifier, uri, version)

// `version` null means the client names the document's on-disk state.
struct OptionalVersionedTextDocumentIdentifier {
  Uri uri;
  std::optional<std::int32_t> version;
};
// Written by hand because LSP_JSON_STRUCT would omit an empty version, while this type has to send
// it as null.
void to_json(Json& j, const OptionalVersionedTextDocumentIdentifier& v);
void from_json(const Json& j, OptionalVersionedTextDocumentIdentifier& v);

struct TextDocumentItem {
  Uri uri;
  std::string languageId;
  std::int32_t version = 0;
  std::string text;
};
LSP_JSON_STRUCT(TextDocumentItem, uri, languageId, version, text)

struct TextDocumentPositionParams {
  TextDocumentIdentifier textDocument;
  Position position;
};
LSP_JSON_STRUCT(TextDocumentPositionParams, textDocument, position)

struct DidOpenTextDocumentParams {
  TextDocumentItem textDocument;
};
LSP_JSON_STRUCT(DidOpenTextDocumentParams, textDocument)

// A change of a range (with the deprecated length, which is not relied on),
// or, without a range, the document's whole new text.
struct TextDocumentContentChangePartial {
  Range range;
  // Being optional, it is left out on encoding when empty, and a change without it still decodes.
  std::optional<UInt> rangeLength;
  std::string text;
};
LSP_JSON_STRUCT(TextDocumentContentChangePartial, range, rangeLength, text)

struct TextDocumentContentChangeWholeDocument {
  // This shape is a subset of the partial one, so decoding must look for a range first: a partial
  // change would also decode as this type, losing its range.
  std::string text;
};
LSP_JSON_STRUCT(TextDocumentContentChangeWholeDocument, text)

using TextDocumentContentChangeEvent =
    std::variant<TextDocumentContentChangePartial, TextDocumentContentChangeWholeDocument>;
// The alias is a std::variant, but its alternatives live in lsp, so argument-dependent lookup
// finds these overloads when the library converts a vector of events.
void to_json(Json& j, const TextDocumentContentChangeEvent& v);
void from_json(const Json& j, TextDocumentContentChangeEvent& v);

struct DidChangeTextDocumentParams {
  VersionedTextDocumentIdentifier textDocument;
  // Order matters and the vector keeps it: the protocol applies each change to the text left by
  // the ones before it, so a later range may refer to positions an earlier change created.
  std::vector<TextDocumentContentChangeEvent> contentChanges;
};
LSP_JSON_STRUCT(DidChangeTextDocumentParams, textDocument, contentChanges)

struct DidSaveTextDocumentParams {
  TextDocumentIdentifier textDocument;
  // Absent and empty differ here: an empty string is a saved document with no text, while no value
  // means the text was not sent.
  std::optional<std::string> text;
};
LSP_JSON_STRUCT(DidSaveTextDocumentParams, textDocument, text)

struct DidCloseTextDocumentParams {
  TextDocumentIdentifier textDocument;
};
LSP_JSON_STRUCT(DidCloseTextDocumentParams, textDocument)

struct TextEdit {
  Range range;
  std::string newText;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};
LSP_JSON_STRUCT(TextEdit, range, newText)

struct TextDocumentEdit {
  // Its version goes out as null when empty, since the nested type uses its own conversion rather
  // than leaving the key out.
  OptionalVersionedTextDocumentIdentifier textDocument;
  std::vector<TextEdit> edits;
};
LSP_JSON_STRUCT(TextDocumentEdit, textDocument, edits)

struct ChangeAnnotation {
  std::string label;
  std::optional<bool> needsConfirmation;
  std::optional<std::string> description;
};
LSP_JSON_STRUCT(ChangeAnnotation, label, needsConfirmation, description)

// Edits keyed by document URI text, or as versioned document edits.
struct WorkspaceEdit {
  // String keys make nlohmann write the map as a JSON object. With a key type that does not
  // convert to a string it would write an array of pairs.
  std::optional<std::map<std::string, std::vector<TextEdit>>> changes;
  std::optional<std::vector<TextDocumentEdit>> documentChanges;
  std::optional<std::map<std::string, ChangeAnnotation>> changeAnnotations;
};
LSP_JSON_STRUCT(WorkspaceEdit, changes, documentChanges, changeAnnotations)

struct ApplyWorkspaceEditParams {
  std::optional<std::string> label;
  WorkspaceEdit edit;
};
LSP_JSON_STRUCT(ApplyWorkspaceEditParams, label, edit)

struct ApplyWorkspaceEditResult {
  // Starts as false, so a result counts as a failure until the code that applied the edit sets it.
  bool applied = false;
  std::optional<std::string> failureReason;
  std::optional<UInt> failedChange;
};
LSP_JSON_STRUCT(ApplyWorkspaceEditResult, applied, failureReason, failedChange)

struct Command {
  std::string title;
  std::string command;
  // A null "arguments" reads as absent, because the optional holds a vector and not a Json. Nulls
  // inside the array are kept as elements, so argument positions do not shift.
  std::optional<std::vector<Json>> arguments;
};
LSP_JSON_STRUCT(Command, title, command, arguments)

enum class MarkupKind { PlainText, Markdown };
// The kind travels as the string "plaintext" or "markdown", so LSP_JSON_INT_ENUM does not fit
// here.
void to_json(Json& j, const MarkupKind& k);
void from_json(const Json& j, MarkupKind& k);

struct MarkupContent {
  MarkupKind kind = MarkupKind::PlainText;
  std::string value;
};
LSP_JSON_STRUCT(MarkupContent, kind, value)

// What goes between two markdown sections of one hover or documentation.
inline constexpr std::string_view sectionSeparator = "* * *\n";

struct PublishDiagnosticsParams {
  Uri uri;
  // When empty the key is left out, not sent as null as in
  // OptionalVersionedTextDocumentIdentifier.
  std::optional<std::int32_t> version;
  // An empty list is still written, as []. That matters because publishing replaces the document's
  // earlier diagnostics, and an empty array is how they are cleared.
  std::vector<Diagnostic> diagnostics;
};
LSP_JSON_STRUCT(PublishDiagnosticsParams, uri, version, diagnostics)

} // namespace lsp
