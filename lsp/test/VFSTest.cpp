// The virtual file system: versions, incremental and full changes, closing,
// and snapshots that do not see later changes.
#include "lsp/VFS.hpp"

#include <gtest/gtest.h>

namespace lsp {
namespace {

const Uri doc{"file:///tmp/A.hs"};

DidChangeTextDocumentParams changeOf(std::int32_t version,
                                     std::vector<TextDocumentContentChangeEvent> changes) {
  return DidChangeTextDocumentParams{{doc, version}, std::move(changes)};
}

TEST(VFS, OpenChangeCloseWithVersionsAndSnapshots) {
  VirtualFileSystem vfs;
  vfs.open({TextDocumentItem{doc, "haskell", 1, "main = pure ()\n"}});
  VFS first = vfs.snapshot();

  // Two incremental changes in one notification apply in order; the second
  // sees the first's result.
  auto err = vfs.change(
      changeOf(2, {TextDocumentContentChangePartial{Range{{0, 0}, {0, 4}}, std::nullopt, "f"},
                   TextDocumentContentChangePartial{Range{{0, 1}, {0, 1}}, std::nullopt, "oo"}}));
  EXPECT_FALSE(err.has_value());
  VFS second = vfs.snapshot();

  // Differently spelled URIs of the same file reach the same document.
  NormalizedUri key = toNormalizedUri(Uri{"file:///tmp/./A.hs"});
  ASSERT_NE(second.find(key), nullptr);
  EXPECT_EQ(second.find(key)->version, 2);
  EXPECT_EQ(second.find(key)->text.toString(), "foo = pure ()\n");
  // The earlier snapshot is untouched.
  EXPECT_EQ(first.find(key)->version, 1);
  EXPECT_EQ(first.find(key)->text.toString(), "main = pure ()\n");

  EXPECT_FALSE(vfs.change(changeOf(3, {TextDocumentContentChangeWholeDocument{"x = 1\n"}})));
  EXPECT_EQ(vfs.snapshot().find(key)->text.toString(), "x = 1\n");
  EXPECT_EQ(vfs.snapshot().find(key)->version, 3);

  EXPECT_FALSE(vfs.close({TextDocumentIdentifier{doc}}));
  EXPECT_EQ(vfs.snapshot().find(key), nullptr);
  EXPECT_EQ(second.size(), 1u);
}

TEST(VFS, ChangesToUnknownDocumentsAreErrorsAndChangeNothing) {
  VirtualFileSystem vfs;
  EXPECT_TRUE(vfs.change(changeOf(1, {TextDocumentContentChangeWholeDocument{"x"}})).has_value());
  EXPECT_TRUE(vfs.close({TextDocumentIdentifier{doc}}).has_value());
  EXPECT_EQ(vfs.snapshot().size(), 0u);
}

TEST(VFS, ContentChangesDecodeFromTheWire) {
  auto partial = Json::parse(
      R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},"text":"Z"})");
  auto whole = Json::parse(R"({"text":"all"})");
  Rope r("abc");
  EXPECT_EQ(applyContentChange(r, partial.get<TextDocumentContentChangeEvent>()).toString(), "aZc");
  EXPECT_EQ(applyContentChange(r, whole.get<TextDocumentContentChangeEvent>()).toString(), "all");
}

} // namespace
} // namespace lsp
