// JSON forms of the protocol types: golden texts decode and encode back to
// the same JSON (optional fields left out when absent), unions pick the right
// alternative, and decoding failures are values.
#include "lsp/Methods.hpp"

#include <gtest/gtest.h>

namespace lsp {
namespace {

// Decodes the text as T and encodes it again, then compares JSON values rather than text, so
// spacing does not matter. A field lost in decoding, or an absent optional written back as null,
// makes the two differ. The std::get<std::string> in the message runs only when the assertion
// fails, which is when the variant holds the error. ASSERT leaves just this helper, so a caller
// goes on to its next text.
template <class T> void expectRoundTrip(const char* text) {
  Json j = Json::parse(text);
  auto decoded = decodeJson<T>(j);
  ASSERT_TRUE(std::holds_alternative<T>(decoded)) << text << ": " << std::get<std::string>(decoded);
  EXPECT_EQ(Json(std::get<T>(decoded)), j) << text;
}

TEST(Protocol, GoldenTextsRoundTrip) {
  // An empty "save" object has to come back as {}: save options that are present but have no
  // fields set differ from no save at all.
  expectRoundTrip<TextDocumentSyncOptions>(R"({"openClose":true,"change":2,"save":{}})");
  expectRoundTrip<Hover>(
      R"({"contents":{"kind":"markdown","value":"a\n* * *\nb"},"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}}})");
  // Without a range the encoder must leave the key out, since a "range":null would make the
  // objects unequal.
  expectRoundTrip<Hover>(R"({"contents":{"kind":"plaintext","value":""}})");
  expectRoundTrip<DocumentSymbol>(
      R"({"name":"M","kind":1,"range":{"start":{"line":0,"character":0},"end":{"line":2147483647,"character":0}},"selectionRange":{"start":{"line":0,"character":7},"end":{"line":0,"character":8}},"children":[{"name":"imports","kind":2,"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":9}},"selectionRange":{"start":{"line":1,"character":0},"end":{"line":1,"character":9}}}]})");
  // The command's arguments and the data field hold free-form JSON, which has to pass through
  // without being interpreted.
  expectRoundTrip<CompletionItem>(
      R"({"label":"foldr","kind":3,"detail":":: a","documentation":{"kind":"markdown","value":"*Imported from 'Prelude'*\n"},"insertText":"foldr ${1:f}","insertTextFormat":2,"command":{"title":"extend import","command":"1:p:extendImport","arguments":[{"k":1}]},"data":{"itemName":"foldr"}})");
  expectRoundTrip<CodeLens>(
      R"({"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":1}},"data":[]})");
  expectRoundTrip<WorkspaceEdit>(
      R"({"changes":{"file:///a.hs":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"f :: Int\n"}]}})");
  expectRoundTrip<RegistrationParams>(
      R"({"registrations":[{"id":"globalFileWatches","method":"workspace/didChangeWatchedFiles","registerOptions":{"watchers":[{"globPattern":"**/*.hs","kind":7},{"globPattern":"**/*.lhs","kind":7}]}}]})");
  // Three states of a version are kept apart here: absent, a number, and in the TextDocumentEdit
  // below an explicit null that must be written back as null.
  expectRoundTrip<PublishDiagnosticsParams>(R"({"uri":"file:///a.hs","diagnostics":[]})");
  expectRoundTrip<PublishDiagnosticsParams>(
      R"({"uri":"file:///a.hs","version":4,"diagnostics":[]})");
  expectRoundTrip<TextDocumentEdit>(
      R"({"textDocument":{"uri":"file:///a","version":null},"edits":[]})");
  // Tokens and ids may be strings or numbers, and "7" must not turn into 7: the peer matches them
  // by value and kind.
  expectRoundTrip<ProgressParams>(R"({"token":"7","value":{"kind":"begin","title":"Processing"}})");
  expectRoundTrip<ProgressParams>(R"({"token":7,"value":{"kind":"report","percentage":50}})");
  expectRoundTrip<ExecuteCommandParams>(R"({"command":"p:c","arguments":[null,1]})");
  expectRoundTrip<ShowMessageParams>(R"({"type":2,"message":"careful"})");
  expectRoundTrip<CancelParams>(R"({"id":"1"})");
  expectRoundTrip<CancelParams>(R"({"id":1})");
}

TEST(Protocol, UnionsAndLenientReading) {
  // A client's plain-string documentation reads as plain text.
  auto item = Json::parse(R"({"label":"x","documentation":"doc"})").get<CompletionItem>();
  // ASSERT rather than EXPECT, as the next lines dereference the optional.
  ASSERT_TRUE(item.documentation.has_value());
  EXPECT_EQ(item.documentation->kind, MarkupKind::PlainText);
  EXPECT_EQ(item.documentation->value, "doc");

  // Progress values carry their kind, and the wrong kind does not decode.
  Json end = WorkDoneProgressEnd{};
  // The unset message is left out, so the kind is the whole object.
  EXPECT_EQ(end, Json::parse(R"({"kind":"end"})"));
  EXPECT_TRUE(std::holds_alternative<std::string>(
      decodeJson<WorkDoneProgressBegin>(Json::parse(R"({"kind":"end"})"))));

  // Both document-symbol answers; absent results encode as null.
  DocumentSymbolResult flat = std::vector<SymbolInformation>{};
  // An empty list of symbols is still an answer and encodes as [], while a default-constructed
  // hover or definition result stands for no answer and becomes null.
  EXPECT_EQ(Json(flat), Json::array());
  EXPECT_EQ(encodeResult(methods::TextDocumentHover::Result{}), Json(nullptr));
  EXPECT_EQ(encodeResult(methods::TextDocumentDefinition::Result{std::vector<Location>{}}),
            Json::array());

  // A realistic initialize from an editor, with fields this library ignores.
  auto init = Json::parse(R"({
    "processId": 42, "clientInfo": {"name": "editor", "version": "1.0"},
    "rootUri": "file:///home/u/proj", "rootPath": "/home/u/proj",
    "capabilities": {
      "workspace": {"didChangeWatchedFiles": {"dynamicRegistration": true},
                    "workspaceEdit": {"documentChanges": true, "resourceOperations": ["create"]}},
      "textDocument": {"completion": {"completionItem": {"snippetSupport": true}}},
      "window": {"workDoneProgress": true}, "general": {"positionEncodings": ["utf-16"]}},
    "initializationOptions": {"haskell": {"plugin": {}}},
    "trace": "off", "workspaceFolders": [{"uri": "file:///home/u/proj", "name": "proj"}]})")
                  .get<InitializeParams>();
  EXPECT_EQ(init.processId, 42);
  EXPECT_TRUE(supportsWatchedFilesRegistration(init.capabilities));
  EXPECT_TRUE(supportsSnippets(init.capabilities));
  EXPECT_TRUE(supportsWorkDoneProgress(init.capabilities));
  // The workspace capabilities above have no "configuration" key, and an absent capability counts
  // as unsupported.
  EXPECT_FALSE(supportsConfigurationRequest(init.capabilities));
  ASSERT_TRUE(init.workspaceFolders.has_value());
  EXPECT_EQ(init.workspaceFolders->at(0).name, "proj");

  // Missing required fields are decoding errors, as values.
  EXPECT_TRUE(std::holds_alternative<std::string>(
      decodeJson<HoverParams>(Json::parse(R"({"textDocument":{"uri":"file:///a"}})"))));
  // An id may be a number or a string; true is neither, so the union has no alternative to pick.
  EXPECT_TRUE(
      std::holds_alternative<std::string>(decodeJson<CancelParams>(Json::parse(R"({"id":true})"))));
  EXPECT_EQ(show(FileChangeType::Deleted), "FileChangeType_Deleted");
}

} // namespace
} // namespace lsp
