/*
 * Decides from the method name whether a plugin takes part, and folds the answers of several
 * plugins into one. combineResults accepts a mix of trees and text: a list method with at least
 * one text part is joined as text there, while everything else is turned into trees and handed to
 * combineResponses. The text join follows the list branch of combineResponses, so a change to how
 * nulls or single values merge has to be made in both. Results are consumed in the order given,
 * which decides the order of items and which hover range or first answer wins.
 */
#include "vesk-plugin-api/Methods.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace vesk::plugin {

std::vector<std::string> defaultFileTypes() {
  return {".hs", ".lhs"};
}

namespace {

// Several methods share one switch, so a resolve request is turned off together with the request
// that produced its item.
bool featureOn(const std::string& method, const PluginConfig& c) {
  static const std::map<std::string, bool PluginConfig::*> features = {
      {"textDocument/codeLens", &PluginConfig::plcCodeLensOn},
      {"codeLens/resolve", &PluginConfig::plcCodeLensOn},
      {"textDocument/hover", &PluginConfig::plcHoverOn},
      {"textDocument/documentSymbol", &PluginConfig::plcSymbolsOn},
      {"textDocument/completion", &PluginConfig::plcCompletionOn},
      {"completionItem/resolve", &PluginConfig::plcCompletionOn},
      {"textDocument/codeAction", &PluginConfig::plcCodeActionsOn},
      {"codeAction/resolve", &PluginConfig::plcCodeActionsOn},
      {"textDocument/rename", &PluginConfig::plcRenameOn},
      {"textDocument/prepareRename", &PluginConfig::plcRenameOn},
      {"textDocument/selectionRange", &PluginConfig::plcSelectionRangeOn},
      {"textDocument/foldingRange", &PluginConfig::plcFoldingRangeOn},
      {"textDocument/prepareCallHierarchy", &PluginConfig::plcCallHierarchyOn},
      {"callHierarchy/incomingCalls", &PluginConfig::plcCallHierarchyOn},
      {"callHierarchy/outgoingCalls", &PluginConfig::plcCallHierarchyOn},
  };
  auto it = features.find(method);
  // A method without an entry, such as textDocument/definition, has no switch of its own and
  // counts as on.
  return it == features.end() || c.*(it->second);
}

// The document the parameters name, if any.
const Json* documentUri(const Json& params) {
  // Each level is checked before it is read, so parameters of an unexpected shape count as naming
  // no document. The pointer refers into params and is valid only as long as they are.
  if (!params.is_object()) return nullptr;
  auto td = params.find("textDocument");
  if (td == params.end() || !td->is_object()) return nullptr;
  auto uri = td->find("uri");
  if (uri == td->end() || !uri->is_string()) return nullptr;
  return &*uri;
}

bool hasFileType(const std::string& uri, const std::vector<std::string>& types) {
  // Query and fragment go first, so that a dot or slash in them is not taken for part of the path.
  auto path = uri.substr(0, uri.find_first_of("?#"));
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  auto ext = path.substr(dot);
  return std::find(types.begin(), types.end(), ext) != types.end();
}

// Moves: a large answer (an outline, a long reference list) is a tree of
// many small values, and a copy of it costs as much as building it.
void appendAll(Json& out, Json&& r) {
  if (r.is_null()) return;
  if (r.is_array()) {
    // The first list is taken over whole; only later ones are moved element by element.
    if (out.empty()) {
      out = std::move(r);
      return;
    }
    for (auto& x : r)
      out.push_back(std::move(x));
  } else {
    out.push_back(std::move(r));
  }
}

// Always yields a JSON string, which the callers' get<std::string>() relies on; an unrecognised
// shape gives the empty string.
Json hoverContents(const Json& contents) {
  // MarkupContent, MarkedString or a list of MarkedStrings, as markdown text.
  if (contents.is_string()) return contents;
  if (contents.is_object() && contents.contains("value")) {
    if (contents.contains("language"))
      return "```" + contents["language"].get<std::string>() + "\n" +
             contents["value"].get<std::string>() + "\n```";
    return contents["value"];
  }
  if (contents.is_array()) {
    std::string out;
    for (const auto& c : contents) {
      // Testing the text so far, not the index, keeps a separator from appearing before the first
      // non-empty part.
      if (!out.empty()) out += kSectionSeparator;
      out += hoverContents(c).get<std::string>();
    }
    return out;
  }
  return "";
}

} // namespace

bool pluginEnabledFor(const std::string& method, const Json& params, const PluginConfig& config,
                      const std::vector<std::string>& fileTypes) {
  if (!config.plcGlobalOn || !featureOn(method, config)) return false;
  if (const Json* uri = documentUri(params)) return hasFileType(uri->get<std::string>(), fileTypes);
  // Without a document there is no file type to test, so the switches alone decide.
  return true;
}

namespace {

bool isListMethod(const std::string& method) {
  static const char* listMethods[] = {
      "textDocument/definition",
      "textDocument/typeDefinition",
      "textDocument/references",
      "textDocument/documentHighlight",
      "workspace/symbol",
      "textDocument/documentSymbol",
      "textDocument/codeLens",
      "textDocument/codeAction",
      "textDocument/implementation",
      "textDocument/declaration",
      "textDocument/foldingRange",
      "textDocument/selectionRange",
  };
  return std::find(std::begin(listMethods), std::end(listMethods), method) != std::end(listMethods);
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// Appends the elements of one list result, as appendAll does for trees: a
// list gives its elements, null nothing, any other value itself.
void appendListText(std::string& out, std::string_view value) {
  value = trimmed(value);
  if (value.empty() || value == "null") return;
  if (value.front() == '[') {
    // Drops the outer brackets, so "[1, 2]" adds "1, 2"; an empty list returns below before a
    // comma is written.
    value = trimmed(value.substr(1, value.size() - 2));
    if (value.empty()) return;
  }
  // The caller starts out with "[", so a size above 1 means an element is already there and a
  // comma is due.
  if (out.size() > 1) out += ',';
  out += value;
}

} // namespace

Json combineResponses(const std::string& method, const Config&, const Json&, const Json&,
                      std::vector<Json> results) {
  if (isListMethod(method)) {
    // Null survives only when every result is null; null together with an empty list gives an
    // empty list.
    bool allNull =
        std::all_of(results.begin(), results.end(), [](const Json& r) { return r.is_null(); });
    if (allNull) return nullptr;
    Json out = Json::array();
    for (auto& r : results)
      appendAll(out, std::move(r));
    return out;
  }
  if (method == "textDocument/completion") {
    Json items = Json::array();
    bool incomplete = false, anyList = false;
    for (auto& r : results) {
      if (r.is_object() && r.contains("items")) {
        anyList = true;
        // Read before the items are moved out of the same object; an absent flag counts as
        // complete.
        incomplete = incomplete || r.value("isIncomplete", false);
        appendAll(items, std::move(r["items"]));
      } else {
        appendAll(items, std::move(r));
      }
    }
    // When each part was a bare array or null, the answer stays a bare array, as there is no flag
    // to carry.
    if (!anyList) return items;
    Json out = Json::object();
    out["isIncomplete"] = incomplete;
    out["items"] = std::move(items);
    return out;
  }
  if (method == "textDocument/hover") {
    // Plain text when every part is plain text (a client that reads only
    // that asked for it); else markdown, a plain part then read as markdown.
    std::vector<std::string> sections;
    bool plain = true;
    Json range;
    for (const auto& r : results) {
      if (!r.is_object() || !r.contains("contents")) continue;
      // The first range found is kept, even from a part whose text turns out empty and is skipped
      // below.
      if (range.is_null() && r.contains("range")) range = r["range"];
      auto section = hoverContents(r["contents"]).get<std::string>();
      if (section.empty()) continue;
      const Json& c = r["contents"];
      plain = plain && c.is_object() && c.value("kind", "") == "plaintext";
      sections.push_back(std::move(section));
    }
    // A range without text still gives an answer, with empty markdown contents.
    if (sections.empty() && range.is_null()) return nullptr;
    std::string text;
    for (const auto& s : sections) {
      if (!text.empty()) text += plain ? "\n" : kSectionSeparator;
      text += s;
    }
    Json out{{"contents",
              {{"kind", plain && !sections.empty() ? "plaintext" : "markdown"}, {"value", text}}}};
    if (!range.is_null()) out["range"] = range;
    return out;
  }
  for (auto& r : results)
    if (!r.is_null()) return std::move(r);
  return nullptr;
}

Result combineResults(const std::string& method, const Config& config,
                      const Json& clientCapabilities, const Json& params,
                      std::vector<Result> results) {
  bool anyText = std::any_of(results.begin(), results.end(), [](const Result& r) {
    return std::holds_alternative<lsp::RawJson>(r);
  });
  if (anyText && isListMethod(method)) {
    std::string out = "[";
    bool allNull = true;
    for (const auto& r : results) {
      // Declared outside the branch because text may be a view into it until the append below.
      std::string dumped;
      std::string_view text;
      if (const auto* raw = std::get_if<lsp::RawJson>(&r)) {
        text = raw->text;
      } else {
        // Invalid UTF-8 is replaced, where the default handler would throw and lose the whole
        // answer.
        dumped = std::get<Json>(r).dump(-1, ' ', false, Json::error_handler_t::replace);
        text = dumped;
      }
      // Checked apart from the append, since null and an empty list both add nothing but only null
      // may lead to a null answer.
      if (trimmed(text) != "null") allNull = false;
      appendListText(out, text);
    }
    if (allNull) return Json(nullptr);
    out += ']';
    return lsp::RawJson{std::move(out)};
  }
  std::vector<Json> trees;
  trees.reserve(results.size());
  for (auto& r : results) {
    // A text part must be valid JSON here, because parse throws otherwise; tree parts are moved,
    // not copied.
    if (auto* raw = std::get_if<lsp::RawJson>(&r))
      trees.push_back(Json::parse(raw->text));
    else
      trees.push_back(std::get<Json>(std::move(r)));
  }
  return combineResponses(method, config, clientCapabilities, params, std::move(trees));
}

} // namespace vesk::plugin
