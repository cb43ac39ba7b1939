// Tests of file URIs, percent-encoding and the normal forms of paths and URIs.
#include "lsp/Uri.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

namespace lsp {
namespace {

// Checks the conversions between file paths and URIs and the normal forms that let differently
// spelled URIs serve as one key. Most tests run a table of inputs through one function and print
// the failing input. Later tests tie the functions together: a path and a URI of the same file
// must reach the same normalized value, normalizing twice must change nothing, and the stored hash
// must be the hash of the stored text.
TEST(Uri, FilePathToUriEncodesOutsidePathCharacters) {
  struct Case {
    std::string path;
    std::string uri;
  };
  // Each byte of a multi-byte character gets its own escape, so é (C3 A9) becomes %C3%A9. A
  // literal '%' becomes %25, which lets decoding give it back. A relative path gets no slashes
  // after the scheme.
  const Case cases[] = {
      {"/home/u/A.hs", "file:///home/u/A.hs"},
      {"/home/u/my file.hs", "file:///home/u/my%20file.hs"},
      {"/tmp/caf\xC3\xA9.hs", "file:///tmp/caf%C3%A9.hs"},         // é as UTF-8 bytes
      {"/tmp/\xF0\x9F\x98\x80.hs", "file:///tmp/%F0%9F%98%80.hs"}, // outside the BMP
      {"/a/100%.hs", "file:///a/100%25.hs"},
      {"/a/q?.hs", "file:///a/q%3F.hs"},
      {"/a/h#1.hs", "file:///a/h%231.hs"},
      {"/a/[x]{y}.hs", "file:///a/%5Bx%5D%7By%7D.hs"},
      {"/a/b:c@d+e(f)=g,h;i'.hs", "file:///a/b:c@d+e(f)=g,h;i'.hs"},
      {"/a/back\\slash", "file:///a/back%5Cslash"},
      {"a/b.hs", "file:a/b.hs"},
      {"", "file://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filePathToUri(c.path).getUri, c.uri) << c.path;
    // Every encoded path reads back as itself.
    auto back = uriToFilePath(Uri{c.uri});
    // The next line dereferences the result, so the test must stop here when there is none.
    ASSERT_TRUE(back.has_value()) << c.uri;
    EXPECT_EQ(*back, c.path) << c.uri;
  }
}

TEST(Uri, UriToFilePathHandlesFileUriForms) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/A.hs", "/home/u/A.hs"},
      {"FILE:///home/u/A.hs", "/home/u/A.hs"},
      {"file://localhost/etc/x", "/etc/x"},
      {"file:/single/slash.hs", "/single/slash.hs"},
      {"file:///", "/"},
      {"file://", ""},
      {"file:///a%20b/c%c3%a9.hs", "/a b/c\xC3\xA9.hs"}, // lower-case escapes
      {"file:///a/b.hs?query#frag", "/a/b.hs"},
      {"file:///a/50%.hs", "/a/50%.hs"}, // a stray '%' is kept
      {"file:///a/%zz.hs", "/a/%zz.hs"},
      // Dot segments are removed (RFC 3986), escaped dots are dots.
      {"file:///a/%2e%2E", "/"},
      {"file:///w/src/../src/A.hs", "/w/src/A.hs"},
      {"file:///w/./src/./A.hs", "/w/src/A.hs"},
      {"file:///../../A.hs", "/A.hs"},
      {"file:///w/src/..", "/w/"},
      {"file://remote.host/share/a.hs", std::nullopt},
      {"file:///a/nul%00.hs", std::nullopt}, // no file system can name it
      {"untitled:Untitled-1", std::nullopt},
      {"https://example.org/a.hs", std::nullopt},
      {"not a uri", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uriToFilePath(Uri{c.uri}), c.path) << c.uri;
}

TEST(Uri, NormalizeFilePath) {
  struct Case {
    std::string in, out;
  };
  // ".." stays in place, since a/../b may name another file than b when a is a symbolic link. A
  // trailing slash goes, except for the root itself.
  const Case cases[] = {
      {"", ""},   {"/", "/"},  {"//a//b/", "/a/b"},  {"/a/./b/.", "/a/b"}, {"./a", "a"},
      {".", "."}, {"./", "."}, {"a/../b", "a/../b"}, {"/a b/c", "/a b/c"}, {"a/b.hs", "a/b.hs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeFilePath(c.in), c.out) << c.in;
}

TEST(Uri, NormalizedUriOfOneFileIsOneValueWhateverTheSpelling) {
  const std::string spellings[] = {
      "file:///home/u/my%20file.hs",
      "file:///home/u/my file.hs",
      "file://localhost/home/u/my%20file.hs",
      "FILE:///home//u/./my%20file.hs",
      "file:/home/u/my%20file.hs",
  };
  // The expected value is built from a path, the others from URIs, so both routes must end in the
  // same text.
  NormalizedUri expected = normalizedFilePathToUri(toNormalizedFilePath("/home/u/my file.hs"));
  EXPECT_EQ(expected.text, "file:///home/u/my%20file.hs");
  for (const auto& s : spellings) {
    NormalizedUri n = toNormalizedUri(Uri{s});
    EXPECT_EQ(n, expected) << s;
    // Equal values must hash equally, or the hash set below could hold one file twice.
    EXPECT_EQ(std::hash<NormalizedUri>{}(n), std::hash<NormalizedUri>{}(expected)) << s;
  }
  // Distinct files stay distinct, also in a hash set.
  std::unordered_set<NormalizedUri> set{expected, toNormalizedUri(Uri{"file:///home/u/other.hs"})};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Uri, NonFileUrisKeepTheirTextUpToEscapeCase) {
  EXPECT_EQ(toNormalizedUri(Uri{"untitled:Untitled-1"}).text, "untitled:Untitled-1");
  // The scheme goes to lower case and %2f to %2F. %7e is decoded because '~' needs no escape, but
  // an escaped '/' stays escaped, as decoding it would add a path separator.
  EXPECT_EQ(toNormalizedUri(Uri{"HTTPS://h/a%2fb%7e"}).text, "https://h/a%2Fb~");
  // A remote host gives no local path, so the URI keeps its text.
  EXPECT_EQ(toNormalizedUri(Uri{"file://host/x"}).text, "file://host/x");
}

TEST(Uri, NormalisationIsIdempotent) {
  const std::string uris[] = {
      "file:///home/u/my%20file.hs",
      "FILE://localhost//a/./b%c3%a9",
      "file:rel/./x.hs",
      "file://",
      "file:///",
      "untitled:Untitled-1",
      "HTTPS://h/a%2fb%7e%zz",
      "file://host/share/x",
      "file:///a/nul%00",
      "weird",
      "",
  };
  for (const auto& u : uris) {
    NormalizedUri once = toNormalizedUri(Uri{u});
    // Feeding the normal form back in must be a no-op, including for URIs without a path, stray
    // escapes and the empty text.
    EXPECT_EQ(toNormalizedUri(fromNormalizedUri(once)), once) << u;
  }
}

TEST(Uri, HashIsXxh3OfTheText) {
  // Reference values of XXH3-64 with seed 0.
  EXPECT_EQ(hashUriText(""), 0x2D06800538D394C2ull);
  NormalizedUri u = normalizedUriFromText("file://");
  EXPECT_EQ(u.hash, hashUriText("file://"));
  EXPECT_NE(hashUriText("file:///a"), hashUriText("file:///b"));
}

TEST(Uri, NormalizedFilePathRoundTrips) {
  const std::string paths[] = {"/a b/c\xC3\xA9.hs", "/x/./y//z.hs", "rel/M.hs", "/"};
  for (const auto& p : paths) {
    NormalizedFilePath n = toNormalizedFilePath(p);
    // "/x/./y//z.hs", for example, is stored as "/x/y/z.hs".
    EXPECT_EQ(fromNormalizedFilePath(n), normalizeFilePath(p));
    EXPECT_EQ(n.uri.hash, hashUriText(n.uri.text));
    auto back = uriToNormalizedFilePath(normalizedFilePathToUri(n));
    ASSERT_TRUE(back.has_value()) << p;
    EXPECT_EQ(*back, n) << p;
  }
  EXPECT_FALSE(uriToNormalizedFilePath(toNormalizedUri(Uri{"untitled:1"})).has_value());
}

TEST(Uri, EmptyPathIsTheBareFileScheme) {
  const NormalizedFilePath& e = emptyNormalizedFilePath();
  EXPECT_EQ(e.path, "");
  EXPECT_EQ(e.uri, normalizedUriFromText("file://"));
  auto back = uriToNormalizedFilePath(e.uri);
  // The empty path is a present value, not a missing one.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);
}

TEST(Uri, JsonIsTheText) {
  nlohmann::json j = Uri{"file:///a.hs"};
  EXPECT_EQ(j, "file:///a.hs");
  EXPECT_EQ(j.get<Uri>(), Uri{"file:///a.hs"});
  // Decoding normalizes too: the "." segment is gone, while %20 stays escaped.
  NormalizedUri n = nlohmann::json("file:///x/./a%20b.hs").get<NormalizedUri>();
  EXPECT_EQ(n.text, "file:///x/a%20b.hs");
  EXPECT_EQ(nlohmann::json(n), "file:///x/a%20b.hs");
  EXPECT_THROW(nlohmann::json(3).get<Uri>(), nlohmann::json::exception);
}

TEST(Uri, TextForms) {
  EXPECT_EQ(show(Uri{"file:///a \"b\".hs"}), R"(Uri {getUri = "file:///a \"b\".hs"})");
  // With 11 as second argument the text is put in parentheses, as Haskell does for a constructor
  // argument.
  EXPECT_EQ(show(Uri{"x"}, 11), R"((Uri {getUri = "x"}))");
  NormalizedFilePath p = toNormalizedFilePath("/caf\xC3\xA9.hs");
  // é is U+00E9, written as its decimal code 233.
  EXPECT_EQ(show(p), R"(NormalizedFilePath "/caf\233.hs")");
  EXPECT_EQ(show(p, 11), R"((NormalizedFilePath "/caf\233.hs"))");
  // The hash is set by hand and does not belong to the text. It prints as a signed number: 2^64 -
  // 5 shows as -5.
  NormalizedUri u{static_cast<std::uint64_t>(-5), "file://"};
  EXPECT_EQ(show(u), R"(NormalizedUri (-5) "file://")");
}

} // namespace
} // namespace lsp
