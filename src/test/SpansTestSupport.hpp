// Shared helpers of the navigation builders' tests: fixture modules under
// test/data/spans compiled by the installed GHC (interfaces with
// documentation, extended interfaces) into a scratch directory, read back
// with our readers, and places in a fixture's text found by the text itself.
#pragma once

#include "GHCTestSupport.hpp"
#include "NavigationCompile.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Spans::test {

namespace fs = std::filesystem;
using GHC::test::ScratchDir;

inline fs::path spansFixture(const std::string& name) {
  return fs::path(TESSEL_SOURCE_DIR) / "test/data/spans" / name;
}

// The fixture modules copied into `dir` and compiled there in the given
// order, one `ghc -c` each, as the compile step runs them.
inline void compileModules(const ScratchDir& dir, const std::vector<std::string>& modules) {
  for (const auto& m : modules) {
    fs::copy_file(spansFixture(m), dir / m, fs::copy_options::overwrite_existing);
    auto run = compileForNavigation(dir.path(), dir / m);
    ASSERT_TRUE(run.succeeded()) << m << ": " << run.process.stderrBytes;
  }
}

inline std::shared_ptr<const ghc::HieFile> loadHie(ghc::NameCache& names, const fs::path& hie) {
  auto r = readHieShared(names, hie);
  EXPECT_TRUE(r) << hie;
  return r;
}

inline std::shared_ptr<const ghc::ModIface> loadIface(ghc::NameCache& names, const fs::path& hi) {
  auto r = ghc::readModIface(hi.string(), names);
  EXPECT_TRUE(r.ok()) << hi;
  if (!r.ok()) return nullptr;
  return std::make_shared<const ghc::ModIface>(std::move(r.value()));
}

// The 1-based span of the `nth` occurrence (from 0) of `needle` in `text`,
// in the file `file`; columns count code points, as GHC does for lines
// without tabs.
inline ghc::RealSrcSpan spanOf(ghc::NameCache& names, const std::string& file,
                               std::string_view text, std::string_view needle, int nth = 0) {
  std::size_t at = text.find(needle);
  for (int i = 0; i < nth && at != std::string_view::npos; ++i)
    at = text.find(needle, at + 1);
  EXPECT_NE(at, std::string_view::npos) << needle;
  if (at == std::string_view::npos) return {};
  auto locate = [&](std::size_t off) {
    std::size_t lineStart = text.rfind('\n', off == 0 ? 0 : off - 1);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + off, '\n'));
    int col = 1; // GHC counts code points
    for (std::size_t i = lineStart; i < off; ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++col;
    return std::pair{line, col};
  };
  auto [sl, sc] = locate(at);
  auto [el, ec] = locate(at + needle.size());
  return {names.intern(file), sl, sc, el, ec};
}

inline std::string occText(const ghc::Name& n) {
  return std::string(n.nameOccName.occNameFS.view());
}

} // namespace Ruvudizaraz::ODU::Spans::test
