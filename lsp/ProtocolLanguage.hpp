// Protocol types of the language features: hover, definition and type
// definition, references, highlights, symbols, completion, code lenses and
// command execution.
//
// Thread-safety: plain values.
#pragma once

#include "lsp/JsonText.hpp"
#include "lsp/ProtocolDocument.hpp"

namespace lsp {

struct HoverParams {
  TextDocumentIdentifier textDocument;
  Position position;
  // Without a token the client has not offered a channel for progress on this request, so none can
  // be reported against it.
  std::optional<ProgressToken> workDoneToken;
};
LSP_JSON_STRUCT(HoverParams, textDocument, position, workDoneToken)

struct Hover {
  MarkupContent contents;
  std::optional<Range> range;
};
LSP_JSON_STRUCT(Hover, contents, range)

// Definition, type definition and highlight requests share this shape.
struct DefinitionParams {
  TextDocumentIdentifier textDocument;
  Position position;
  std::optional<ProgressToken> workDoneToken;
  // Separate from workDoneToken: this one labels pieces of the result itself, the other only
  // progress messages.
  std::optional<ProgressToken> partialResultToken;
};
LSP_JSON_STRUCT(DefinitionParams, textDocument, position, workDoneToken, partialResultToken)
using TypeDefinitionParams = DefinitionParams;
using DocumentHighlightParams = DefinitionParams;

struct ReferenceContext {
  // The default applies to values built in C++; a decoded context must carry the key or decoding
  // throws.
  bool includeDeclaration = false;
};
LSP_JSON_STRUCT(ReferenceContext, includeDeclaration)

struct ReferenceParams {
  TextDocumentIdentifier textDocument;
  Position position;
  // Required on decoding, unlike the two tokens below, so a references request without a context
  // is rejected.
  ReferenceContext context;
  std::optional<ProgressToken> workDoneToken;
  std::optional<ProgressToken> partialResultToken;
};
LSP_JSON_STRUCT(ReferenceParams, textDocument, position, context, workDoneToken, partialResultToken)

enum class DocumentHighlightKind { Text = 1, Read = 2, Write = 3 };
LSP_JSON_INT_ENUM(DocumentHighlightKind)

struct DocumentHighlight {
  Range range;
  // With no kind the key is omitted and the client chooses how to show the highlight.
  std::optional<DocumentHighlightKind> kind;
};
LSP_JSON_STRUCT(DocumentHighlight, range, kind)

enum class SymbolKind {
  // Only the first value is spelled out and the rest count up from it: Module is 2, Class 5,
  // Function 12, TypeParameter 26. These numbers go over the wire, so inserting or reordering an
  // enumerator changes the meaning of those after it.
  File = 1,
  Module,
  Namespace,
  Package,
  Class,
  Method,
  Property,
  Field,
  Constructor,
  Enum,
  Interface,
  Function,
  Variable,
  Constant,
  String,
  Number,
  Boolean,
  Array,
  Object,
  Key,
  Null,
  EnumMember,
  Struct,
  Event,
  Operator,
  TypeParameter
};
LSP_JSON_INT_ENUM(SymbolKind)

enum class SymbolTag { Deprecated = 1 };
LSP_JSON_INT_ENUM(SymbolTag)

struct DocumentSymbolParams {
  TextDocumentIdentifier textDocument;
  std::optional<ProgressToken> workDoneToken;
  std::optional<ProgressToken> partialResultToken;
};
LSP_JSON_STRUCT(DocumentSymbolParams, textDocument, workDoneToken, partialResultToken)

struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  // A placeholder for values built in C++, so a producer should set the kind; a decoded symbol has
  // to carry it.
  SymbolKind kind = SymbolKind::File;
  std::optional<std::vector<SymbolTag>> tags;
  // Independent of tags: nothing here derives one from the other, so a producer that wants both
  // forms sent must set both.
  std::optional<bool> deprecated;
  Range range;
  // The protocol requires this range to lie inside range; neither the conversions nor
  // documentSymbolsText check it.
  Range selectionRange;
  // The struct may hold itself this way because std::vector accepts an element type that is still
  // incomplete. Absent children omit the key, while an empty vector writes [].
  std::optional<std::vector<DocumentSymbol>> children;
};
// documentSymbolsText writes these same fields by hand, so a change to this list needs the same
// change in writeSymbols.
LSP_JSON_STRUCT(DocumentSymbol, name, detail, kind, tags, deprecated, range, selectionRange,
                children)

struct SymbolInformation {
  std::string name;
  SymbolKind kind = SymbolKind::File;
  std::optional<std::vector<SymbolTag>> tags;
  std::optional<bool> deprecated;
  Location location;
  // The flat form has no children, so this name is its only hint of nesting.
  std::optional<std::string> containerName;
};
LSP_JSON_STRUCT(SymbolInformation, name, kind, tags, deprecated, location, containerName)

// The document-symbol answer: the flat or the hierarchical form.
using DocumentSymbolResult =
    std::variant<std::vector<SymbolInformation>, std::vector<DocumentSymbol>>;
// Only encoding is declared: the two forms are told apart by the variant on the way out, and
// nothing here reads them back.
void to_json(Json& j, const DocumentSymbolResult& r);
// The hierarchical answer written straight to text: as a value, equal to
// the tree to_json makes, at a fraction of its cost for a large module.
RawJson documentSymbolsText(const std::vector<DocumentSymbol>& symbols);

struct WorkspaceSymbolParams {
  std::string query;
  std::optional<ProgressToken> workDoneToken;
  std::optional<ProgressToken> partialResultToken;
};
LSP_JSON_STRUCT(WorkspaceSymbolParams, query, workDoneToken, partialResultToken)

enum class CompletionTriggerKind {
  Invoked = 1,
  TriggerCharacter = 2,
  TriggerForIncompleteCompletions = 3
};
LSP_JSON_INT_ENUM(CompletionTriggerKind)

struct CompletionContext {
  CompletionTriggerKind triggerKind = CompletionTriggerKind::Invoked;
  // Meaningful only when triggerKind is TriggerCharacter; for other kinds it is normally absent.
  std::optional<std::string> triggerCharacter;
};
LSP_JSON_STRUCT(CompletionContext, triggerKind, triggerCharacter)

struct CompletionParams {
  TextDocumentIdentifier textDocument;
  Position position;
  // May be missing, so a handler must cope with a request that does not say how completion was
  // triggered.
  std::optional<CompletionContext> context;
  std::optional<ProgressToken> workDoneToken;
  std::optional<ProgressToken> partialResultToken;
};
LSP_JSON_STRUCT(CompletionParams, textDocument, position, context, workDoneToken,
                partialResultToken)

enum class CompletionItemKind {
  // Implicit numbering from 1 as in SymbolKind, but with different numbers: Method is 2 here and 6
  // there, Class 7 here and 5 there. Convert between the two by name, never by casting the
  // integer.
  Text = 1,
  Method,
  Function,
  Constructor,
  Field,
  Variable,
  Class,
  Interface,
  Module,
  Property,
  Unit,
  Value,
  Enum,
  Keyword,
  Snippet,
  Color,
  File,
  Reference,
  Folder,
  EnumMember,
  Constant,
  Struct,
  Event,
  Operator,
  TypeParameter
};
LSP_JSON_INT_ENUM(CompletionItemKind)

enum class CompletionItemTag { Deprecated = 1 };
LSP_JSON_INT_ENUM(CompletionItemTag)

enum class InsertTextFormat { PlainText = 1, Snippet = 2 };
LSP_JSON_INT_ENUM(InsertTextFormat)

enum class InsertTextMode { AsIs = 1, AdjustIndentation = 2 };
LSP_JSON_INT_ENUM(InsertTextMode)

struct CompletionItemLabelDetails {
  std::optional<std::string> detail;
  std::optional<std::string> description;
};
LSP_JSON_STRUCT(CompletionItemLabelDetails, detail, description)

// Documentation is sent as markup; plain strings from a client read as plain text.
// An answer holds thousands of items: the fields that this server never
// sets, or sets on few items, are boxed, which keeps an item under half
// the size of one with every field inline.
struct CompletionItem {
  // The one required field: decoding throws without it, while every other field may be missing.
  std::string label;
  // Boxed counts as optional in IsOptional, so a boxed field is omitted when empty and reset by a
  // missing key or null, just like a std::optional.
  Boxed<CompletionItemLabelDetails> labelDetails;
  std::optional<CompletionItemKind> kind;
  Boxed<std::vector<CompletionItemTag>> tags;
  std::optional<std::string> detail;
  // Handled apart from the shared field list in the conversions, since a client may send a bare
  // string where this server sends markup.
  std::optional<MarkupContent> documentation;
  std::optional<bool> deprecated;
  std::optional<bool> preselect;
  // When absent, clients sort by the label, so it is needed only where the order should differ
  // from that.
  std::optional<std::string> sortText;
  Boxed<std::string> filterText;
  std::optional<std::string> insertText;
  std::optional<InsertTextFormat> insertTextFormat;
  std::optional<InsertTextMode> insertTextMode;
  Boxed<TextEdit> textEdit;
  Boxed<std::string> textEditText;
  Boxed<std::vector<TextEdit>> additionalTextEdits;
  Boxed<std::vector<std::string>> commitCharacters;
  Boxed<Command> command;
  // An explicit null is kept as a held Json null, because getField treats optional Json specially;
  // only a missing key gives no value. The item's data thus survives a round trip unchanged.
  std::optional<Json> data;
};
// Written by hand for the sake of documentation; the other fields go through the same putField and
// getField helpers as the macro uses.
void to_json(Json& j, const CompletionItem& v);
void from_json(const Json& j, CompletionItem& v);

struct CompletionList {
  // Written even when false, as putField omits only empty optionals; true tells the client to ask
  // again as the user types on.
  bool isIncomplete = false;
  std::vector<CompletionItem> items;
};
LSP_JSON_STRUCT(CompletionList, isIncomplete, items)

struct CodeLensParams {
  TextDocumentIdentifier textDocument;
  std::optional<ProgressToken> workDoneToken;
  std::optional<ProgressToken> partialResultToken;
};
LSP_JSON_STRUCT(CodeLensParams, textDocument, workDoneToken, partialResultToken)

struct CodeLens {
  Range range;
  // A lens without a command is unresolved in the protocol, and data is what lets a later resolve
  // request recognise it.
  std::optional<Command> command;
  std::optional<Json> data;
};
LSP_JSON_STRUCT(CodeLens, range, command, data)

struct ExecuteCommandParams {
  std::string command;
  // A null list reads as absent, but null elements stay in place, so positional arguments keep
  // their index.
  std::optional<std::vector<Json>> arguments;
  std::optional<ProgressToken> workDoneToken;
};
LSP_JSON_STRUCT(ExecuteCommandParams, command, arguments, workDoneToken)

} // namespace lsp
