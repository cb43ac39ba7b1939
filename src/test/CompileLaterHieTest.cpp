// Extended interfaces written after their compile answered: readers wait
// for them, the first reader publishes one, a newer compile of the module
// supersedes an older one still to come (an old file never lands over a new
// one, written later or at once), the memo follows the published file, and a worker that did not
// write one leaves it to GHC's own run.
#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/LaterHie.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "ghc/Name.hpp"
#include "ghc/Worker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;
using GHC::test::ScratchDir;
using GHC::test::writeFile;

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The compile of `text` as module M that writes its .hie into `out`.
ghc::ProcessSpec compileInto(const fs::path& dir, const std::string& name, const std::string& text,
                             const fs::path& out) {
  const fs::path src = dir / name / "M.hs";
  fs::create_directories(src.parent_path());
  writeFile(src, text);
  ghc::ProcessSpec spec;
  spec.argv = {GHC::test::installedGhc()->executable.string(),
               "-c",
               "-fno-code",
               "-fwrite-interface",
               "-fwrite-ide-info",
               "-ohi",
               (dir / name / "M.hi").string(),
               "-hiedir",
               out.string(),
               src.string()};
  return spec;
}

struct Compiled {
  std::shared_ptr<ghc::LaterOutputs> worker = std::make_shared<ghc::LaterOutputs>();
  std::shared_ptr<LaterHie> hie;
  fs::path written;
  std::string bytes; // what the compile wrote
};

Compiled laterHie(const fs::path& dir, const std::string& name, const std::string& text,
                  const fs::path& target, const std::shared_ptr<LaterHies>& registry, bool runNow) {
  Compiled c;
  LaterHie::Parts parts;
  const fs::path out = dir / name / "hie";
  parts.plain = compileInto(dir, name, text, out);
  if (runNow) {
    EXPECT_TRUE(ghc::runProcess(parts.plain, {}).exitedWith(0));
    c.bytes = bytesOf(out / "M.hie");
  }
  c.written = parts.written = out / "M.hie";
  parts.worker = c.worker;
  parts.target = target;
  parts.names = std::make_shared<ghc::NameCache>();
  c.hie = std::make_shared<LaterHie>(std::move(parts), registry);
  registry->replace(target, c.hie);
  return c;
}

std::string sourceOf(const std::shared_ptr<const ghc::CompactHie>& hie) {
  if (!hie) return "none";
  auto decoded = hie->decode();
  return decoded.ok() ? decoded.value()->hie_hs_src : "undecodable";
}

TEST(LaterHie, OnlyTheNewestCompilesFileIsPublished) {
  ScratchDir dir;
  const fs::path target = dir / "pub" / "M.hie";
  fs::create_directories(target.parent_path());
  writeFile(target, "the old interface's");
  auto registry = std::make_shared<LaterHies>();
  const std::string v1 = "module M where\nx = 1\n", v2 = "module M where\n\nx = 2\n";
  Compiled older = laterHie(dir.path(), "a", v1, target, registry, true);
  // The file there belongs to the interface about to be replaced.
  EXPECT_FALSE(fs::exists(target));
  Compiled newer = laterHie(dir.path(), "b", v2, target, registry, true);

  // A reader of the published place waits for the newest compile's file.
  std::jthread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    newer.worker->settle(true);
  });
  registry->settle(target);
  EXPECT_EQ(bytesOf(target), newer.bytes);
  EXPECT_TRUE(newer.hie->published());
  EXPECT_EQ(sourceOf(newer.hie->get()), v2);
  // Its memo is written with the published file's hash, though set after.
  const fs::path memo = dir / "pub" / "M.hi.compile";
  newer.hie->setMemo(PreparedMemo{memo, R"({"version": 1})"});
  auto j = nlohmann::json::parse(bytesOf(memo));
  EXPECT_EQ(j.at("hie").get<std::string>(), md5Hex(newer.bytes));
  EXPECT_EQ(j.at("version"), 1);

  // The older one's worker ends last: its readers get its own file, and the
  // published one stays the newer's, with the newer's memo.
  older.worker->settle(true);
  EXPECT_EQ(sourceOf(older.hie->get()), v1);
  EXPECT_FALSE(older.hie->published());
  older.hie->setMemo(PreparedMemo{memo, R"({"version": 1, "older": true})"});
  EXPECT_EQ(bytesOf(target), newer.bytes);
  EXPECT_FALSE(nlohmann::json::parse(bytesOf(memo)).contains("older"));

  // A compile that publishes its file at once supersedes one still to come.
  Compiled pending = laterHie(dir.path(), "c", v1, target, registry, true);
  registry->replace(target, nullptr);
  writeFile(target, "published at once");
  pending.worker->settle(true);
  EXPECT_FALSE(pending.hie->published());
  EXPECT_EQ(bytesOf(target), "published at once");
}

TEST(LaterHie, AWorkerThatWroteNoneLeavesItToGhcsOwnRun) {
  ScratchDir dir;
  auto registry = std::make_shared<LaterHies>();
  const fs::path target = dir / "pub" / "M.hie";
  const std::string text = "module M where\ny = 'y'\n";
  // The memo set before the file is published is written with it.
  Compiled rerun = laterHie(dir.path(), "a", text, target, registry, false);
  const fs::path memo = dir / "pub" / "M.hi.compile";
  rerun.hie->setMemo(PreparedMemo{memo, "{}"});
  rerun.worker->settle(false);
  EXPECT_EQ(sourceOf(rerun.hie->get()), text);
  EXPECT_TRUE(rerun.hie->published());
  EXPECT_EQ(nlohmann::json::parse(bytesOf(memo)).at("hie").get<std::string>(),
            md5Hex(bytesOf(target)));

  // Should GHC fail too, there is none, and nothing is published.
  const fs::path other = dir / "pub" / "N.hie";
  Compiled broken = laterHie(dir.path(), "b", "module M where\nz = \n", other, registry, false);
  broken.worker->settle(false);
  EXPECT_EQ(broken.hie->get(), nullptr);
  EXPECT_FALSE(broken.hie->published());
  EXPECT_FALSE(fs::exists(other));
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
