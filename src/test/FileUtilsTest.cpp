/*
 * Checks that getModTime reports a modification time as a single nanosecond count, follows a
 * symbolic link to its target, and answers a missing file with an IOError whose message names the
 * path.
 */
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Ruvudizaraz::ODU::Core;
namespace fs = std::filesystem;

TEST(FileUtils, ModTimeKeepsNanosecondsAndFollowsLinks) {
  fs::path dir = fs::temp_directory_path() / ("tessel-mtime-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "x";
  // utimensat takes the access time first and the modification time second, so the expected count
  // is 1'700'000'000 * 10^9 + 987'654'321.
  struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'700'000'000, 987'654'321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  fs::create_symlink(dir / "f", dir / "link");

  for (auto p : {dir / "f", dir / "link"}) {
    auto r = getModTime(p.string());
    ASSERT_TRUE(std::holds_alternative<ModTime>(r));
    EXPECT_EQ(std::get<ModTime>(r).nanoseconds, 1'700'000'000'987'654'321LL);
  }
  auto missing = getModTime((dir / "missing").string());
  ASSERT_TRUE(std::holds_alternative<IOError>(missing));
  EXPECT_NE(std::get<IOError>(missing).message().find("missing"), std::string::npos);
  fs::remove_all(dir);
}
