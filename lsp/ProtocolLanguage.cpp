// JSON forms of the language-feature types that are unions.
#include "lsp/ProtocolLanguage.hpp"

namespace lsp {

void to_json(Json& j, const DocumentSymbolResult& r) {
  // Either form becomes a plain array, so an empty result is [] whichever alternative is held.
  std::visit([&](const auto& list) { j = list; }, r);
}

namespace {

// Writes a value only, so the caller must have written its key first. The key names have to match
// the JSON form of Range and Position.
void writeRange(JsonWriter& w, const Range& r) {
  auto position = [&](const Position& p) {
    w.beginObject().key("line").number(p.line).key("character").number(p.character).endObject();
  };
  w.beginObject().key("start");
  position(r.start);
  w.key("end");
  position(r.end);
  w.endObject();
}

// Mirrors the field list given to LSP_JSON_STRUCT for DocumentSymbol. A field added there must be
// added here too, or the two encodings stop being equal.
void writeSymbols(JsonWriter& w, const std::vector<DocumentSymbol>& symbols) {
  w.beginArray();
  for (const auto& s : symbols) {
    w.beginObject().key("name").string(s.name);
    // Absent optionals are skipped just as putField skips them, never written as null.
    if (s.detail) w.key("detail").string(*s.detail);
    w.key("kind").number(static_cast<int>(s.kind));
    // The test is for presence, not content: a present but empty list still writes "tags": [].
    if (s.tags) {
      w.key("tags").beginArray();
      for (auto t : *s.tags)
        w.number(static_cast<int>(t));
      w.endArray();
    }
    if (s.deprecated) w.key("deprecated").boolean(*s.deprecated);
    w.key("range");
    writeRange(w, s.range);
    w.key("selectionRange");
    writeRange(w, s.selectionRange);
    // Recursion goes as deep as the symbol tree and stops where children are absent or empty.
    if (s.children) {
      w.key("children");
      writeSymbols(w, *s.children);
    }
    w.endObject();
  }
  w.endArray();
}

} // namespace

RawJson documentSymbolsText(const std::vector<DocumentSymbol>& symbols) {
  JsonWriter w;
  writeSymbols(w, symbols);
  return w.take();
}

// One list drives both conversions, so a field added to CompletionItem but not here is dropped in
// both directions. "documentation" is left out because it needs its own decoding.
#define LSP_COMPLETION_ITEM_FIELDS                                                                 \
  label, labelDetails, kind, tags, detail, deprecated, preselect, sortText, filterText,            \
      insertText, insertTextFormat, insertTextMode, textEdit, textEditText, additionalTextEdits,   \
      commitCharacters, command, data

void to_json(Json& j, const CompletionItem& v) {
  j = Json::object();
  NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LSP_JSON_PUT, LSP_COMPLETION_ITEM_FIELDS))
  putField(j, "documentation", v.documentation);
}

void from_json(const Json& j, CompletionItem& v) {
  // There is no object check as in LSP_JSON_STRUCT: find() on a non-object yields end(), so such
  // input throws for the missing required label.
  NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LSP_JSON_GET, LSP_COMPLETION_ITEM_FIELDS))
  auto doc = j.find("documentation");
  // Three forms are accepted: null or missing gives no value, a string becomes plain-text markup,
  // and the rest must decode as MarkupContent or throw.
  if (doc == j.end() || doc->is_null())
    v.documentation.reset();
  else if (doc->is_string())
    v.documentation = MarkupContent{MarkupKind::PlainText, doc->get<std::string>()};
  else
    v.documentation = doc->get<MarkupContent>();
}

} // namespace lsp
