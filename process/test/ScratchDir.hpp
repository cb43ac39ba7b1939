// A fresh directory of the test's own (tests run in parallel processes),
// removed with everything in it at the end of the test. Shared by the test
// programs of every layer from here up and by the benchmarks, so free of any
// test framework: a directory that cannot be made is an exception.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace tessel_test {

// Thread-safety: not thread-safe; one test owns it.
class ScratchDir {
public:
  explicit ScratchDir(const std::string& prefix = "tessel-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    const char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("cannot make a scratch directory " + tmpl);
    path_ = std::filesystem::canonical(made);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes `text` to `name` under the directory (parents made); its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

private:
  std::filesystem::path path_;
};

} // namespace tessel_test
