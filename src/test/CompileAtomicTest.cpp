// Atomic replacement of the pipeline's files and the generation-failure
// capture: directories made on demand, no temporary file left after a
// failure, the old file kept whole, the value store told, cancellation and
// compiler exceptions each handled their own way.
#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

namespace fs = std::filesystem;
using GHC::test::readFile;
using GHC::test::ScratchDir;
using GHC::test::writeFile;

// Sorted because directory iteration has no fixed order. Tests compare the whole listing, so a
// leftover temporary file shows up as an extra name.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The stream is a temporary object, so it is flushed and closed at the end of the statement,
// before the caller goes on to use the file.
void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Atomic, CreatesTheDirectoryChainAndForgetsTheStoredTime) {
  ScratchDir dir;
  Shake::ShakeExtras extras;
  fs::path target = dir / "a/b/M.hi";
  auto file = Types::toNormalizedFilePathPrime(target.string());
  // Seeds a stored modification time for the target, so that the checks at the end can tell that
  // the write dropped it.
  Shake::storeValue(extras, GetModificationTime_{true}, file,
                    Types::Value<FileVersion>(Types::Succeeded<FileVersion>{}), {});
  // The callback fills the temporary path, never the target itself, and its return value is handed
  // back to the caller.
  int v = writeFileAtomically(extras, target, [](const fs::path& temp) {
    EXPECT_TRUE(fs::exists(temp)); // made empty before the write
    EXPECT_EQ(fs::file_size(temp), 0u);
    writeText(temp, "new");
    return 7;
  });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(readFile(target), "new");
  // The temporary file lives on only under its final name, so the directory holds nothing else.
  EXPECT_EQ(entries(dir / "a/b"), std::vector<std::string>{"M.hi"});
  // The stored time is gone and its key is marked dirty; the two are separate records, so both are
  // checked.
  EXPECT_FALSE(Shake::readValue(extras, GetModificationTime_{true}, file));
  EXPECT_TRUE(extras.dirtyKeys.read().contains(Types::toKey(GetModificationTime_{true}, file)));
}

TEST(Atomic, FailingWriteKeepsTheOldFileAndRemovesTheTemporary) {
  ScratchDir dir;
  fs::path target = dir / "M.hi";
  writeFile(target, "old");
  struct Stop {};
  // An ordinary failure and a cancellation alike.
  for (auto fail : {std::function<void()>([] { throw std::runtime_error("disk full"); }),
                    std::function<void()>([] { throw vesk::graph::Cancelled(); })}) {
    // The two failures have different exception types, so the check accepts whatever is thrown.
    // What matters is the state of the directory afterwards.
    EXPECT_ANY_THROW(writeFileAtomicallyThen(target,
                                             [&](const fs::path& temp) {
                                               // Half the content is written before the failure, so
                                               // a target that was written in place would no longer
                                               // read "old".
                                               writeText(temp, "half");
                                               fail();
                                             },
                                             {}));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"M.hi"});
  }
}

TEST(Atomic, UnwritableDirectoryIsOneDiagnostic) {
  // Permission bits do not stop root, so the write would succeed and there would be no failure to
  // capture.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ScratchDir dir;
  fs::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0555);
  Shake::ShakeExtras extras;
  // The exception from the write is turned into a diagnostic, with the second argument as its
  // source and as part of its message.
  auto ds = catchGenerationFailures(ghc::DynFlags{}, "interface write", [&] {
    // The callback does nothing, so the failure has to come from creating or moving files in a
    // directory with mode 0555.
    writeFileAtomically(extras, dir / "ro/M.hi", [](const fs::path&) {});
  });
  ::chmod((dir / "ro").c_str(), 0755);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].diagnostic.source, "interface write");
  EXPECT_EQ(ds[0].diagnostic.severity, lsp::DiagnosticSeverity::Error);
  // rfind with position 0 tests for a prefix; the rest of the message is the system's own text and
  // may vary.
  EXPECT_EQ(ds[0].diagnostic.message.rfind("Error during interface write", 0), 0u)
      << ds[0].diagnostic.message;
  EXPECT_TRUE(entries(dir / "ro").empty());
}

TEST(Atomic, CaptureKinds) {
  ghc::DynFlags flags;
  // Success: nothing.
  EXPECT_TRUE(catchGenerationFailures(flags, "interface write", [] {}).empty());
  // Any failure: "Error during " + source + its text, directly joined.
  auto ds = catchGenerationFailures(flags, "interface write",
                                    [] { throw std::runtime_error(": no space left"); });
  ASSERT_EQ(ds.size(), 1u);
  // The colon comes from the thrown text, as nothing is put between the source and the message.
  EXPECT_EQ(ds[0].diagnostic.message, "Error during interface write: no space left");
  // A compiler exception: as the compiler renders it.
  auto panic = catchGenerationFailures(flags, "interface write", [] {
    // Wrapped in CompilerException, the panic takes the other path: its message must equal what
    // diagFromGhcException gives for the same panic, not the "Error during" form.
    throw CompilerException(GHC::ghcexception::Panic{"bad things"});
  });
  ASSERT_EQ(panic.size(), 1u);
  EXPECT_EQ(
      panic[0].diagnostic.message,
      GHC::diagFromGhcException("interface write", flags, GHC::ghcexception::Panic{"bad things"})[0]
          .diagnostic.message);
  // Cancellation passes on.
  EXPECT_THROW(
      catchGenerationFailures(flags, "interface write", [] { throw vesk::graph::Cancelled(); }),
      vesk::graph::Cancelled);
  // With a result: the value on success, none with the diagnostics.
  auto ok = catchGenerationFailuresWithResult<int>(flags, "x", [] { return std::optional(3); });
  EXPECT_TRUE(ok.first.empty());
  EXPECT_EQ(ok.second, 3);
  // The return type is spelt out because a body that only throws would be deduced as void.
  auto bad = catchGenerationFailuresWithResult<int>(
      flags, "x", []() -> std::optional<int> { throw std::runtime_error("!"); });
  EXPECT_EQ(bad.first.size(), 1u);
  EXPECT_FALSE(bad.second);
}

} // namespace
} // namespace Ruvudizaraz::ODU::Core::Compile
