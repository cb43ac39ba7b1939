// JSON forms of the language-feature types that are unions.
#include "lsp/ProtocolLanguage.hpp"

namespace lsp {

void to_json(Json& j, const DocumentSymbolResult& r) {
  std::visit([&](const auto& list) { j = list; }, r);
}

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
  NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LSP_JSON_GET, LSP_COMPLETION_ITEM_FIELDS))
  auto doc = j.find("documentation");
  if (doc == j.end() || doc->is_null())
    v.documentation.reset();
  else if (doc->is_string())
    v.documentation = MarkupContent{MarkupKind::PlainText, doc->get<std::string>()};
  else
    v.documentation = doc->get<MarkupContent>();
}

} // namespace lsp
