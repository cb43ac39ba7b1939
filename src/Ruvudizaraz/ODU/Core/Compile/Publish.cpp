// Scratch directories and publishing by rename.
#include "Ruvudizaraz/ODU/Core/Compile/Publish.hpp"

#include <cerrno>
#include <cstring>
#include <stdlib.h>
#include <system_error>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Replaces `to` by `from` in one step. Across file systems (a cache on
// another mount than its scratch root) the file is copied next to the target
// first, so the final step is still a rename.
std::optional<ghc::DriverError> moveInto(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_directories(to.parent_path(), ec);
  if (ec) return ghc::DriverError{"cannot create " + ec.message(), to.parent_path().string()};
  std::filesystem::rename(from, to, ec);
  if (!ec) return std::nullopt;
  if (ec != std::errc::cross_device_link)
    return ghc::DriverError{"cannot publish: " + ec.message(), to.string()};
  std::filesystem::path tmp = to;
  tmp += ".tessel-tmp";
  std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return ghc::DriverError{"cannot publish: " + ec.message(), to.string()};
  }
  return std::nullopt;
}

} // namespace

ghc::Outcome<CompileScratch> CompileScratch::create(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return ghc::DriverError{"cannot create " + ec.message(), root.string()};
  std::string tmpl = (root / ".tessel-scratch-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    return ghc::DriverError{
        "cannot create a scratch directory: " + std::string(std::strerror(errno)), root.string()};
  CompileScratch s;
  s.dir_ = tmpl;
  return s;
}

CompileScratch::~CompileScratch() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

ghc::Outcome<CompileOutputs> publishCompileOutputs(const CompileOutputs& scratch,
                                                   const ghc::ModLocation& target) {
  CompileOutputs out;
  struct Step {
    const std::optional<std::filesystem::path>& from;
    const std::filesystem::path& to;
    std::optional<std::filesystem::path>& published;
  };
  const Step steps[] = {
      {scratch.objFile, target.objFile, out.objFile},
      {scratch.dynObjFile, target.dynObjFile, out.dynObjFile},
      {scratch.hieFile, target.hieFile, out.hieFile},
      {scratch.dynHiFile, target.dynHiFile, out.dynHiFile},
      {scratch.hiFile, target.hiFile, out.hiFile},
  };
  for (const auto& s : steps) {
    if (!s.from) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*s.from, ec)) continue;
    if (auto err = moveInto(*s.from, s.to)) return *err;
    s.published = s.to;
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
