// Tests of the `.hie` file kept as bytes: it decodes to what the reader
// reads, readers together share one decoded file, and bad files are errors.
#include "ghc/HieCompact.hpp"

#include "HieDumpText.hpp"
#include "HieTestSupport.hpp"
#include "ghc/HieRead.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace ghc {
namespace {

namespace fs = std::filesystem;

std::string dump(const HieFile& f) {
  return hietest::dumpHieFile(HieFileResult{kHieVersion9002, "9.0.2", f});
}

TEST(HieCompact, DecodesAsTheReaderReadsAndSharesTheDecodedFileWhileHeld) {
  const hietest::Corpus& c = hietest::corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  auto names = std::make_shared<NameCache>();
  for (const auto& [source, path] : c.hie) {
    auto expected = readHieFile(path.string(), *names);
    ASSERT_TRUE(expected.ok()) << expected.error().text();
    auto compact = CompactHie::read(path.string(), names);
    ASSERT_TRUE(compact.ok()) << compact.error().text();
    EXPECT_EQ(compact.value()->byteSize(), fs::file_size(path)) << source;
    std::shared_ptr<const HieFile> held;
    {
      // Readers at once, each holding what it got: one decode between them.
      std::vector<std::shared_ptr<const HieFile>> got(4);
      std::vector<std::jthread> readers;
      for (auto& g : got)
        readers.emplace_back([&g, &compact] { g = compact.value()->decode().value(); });
      readers.clear();
      for (const auto& g : got)
        EXPECT_EQ(g, got[0]) << source;
      held = got[0];
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(dump(*held), dump(expected.value().hie_file_result)) << source;
    EXPECT_EQ(compact.value()->decode().value(), held) << source;
    // Released by every reader: decoded anew, to the same contents.
    std::string first = dump(*held);
    held.reset();
    auto again = compact.value()->decode();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dump(*again.value()), first) << source;
  }
}

TEST(HieCompact, MissingAndCorruptFilesAreErrorsNamingTheFile) {
  const hietest::Corpus& c = hietest::corpus();
  ASSERT_TRUE(c.error.empty()) << c.error;
  auto names = std::make_shared<NameCache>();
  auto missing = CompactHie::read((c.dir / "Missing.hie").string(), names);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("Missing.hie"), std::string::npos);
  // Cut short: the bytes are read, the decode fails, every time it is asked.
  const fs::path whole = c.hie.begin()->second;
  const fs::path cut = hietest::scratchDir("hie-compact") / "Cut.hie";
  {
    std::string bytes = hietest::readText(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  auto compact = CompactHie::read(cut.string(), names);
  ASSERT_TRUE(compact.ok());
  for (int i = 0; i < 2; ++i) {
    auto decoded = compact.value()->decode();
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().text().find("Cut.hie"), std::string::npos);
  }
}

} // namespace
} // namespace ghc
