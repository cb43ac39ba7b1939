// Scratch directories and publishing by rename.
#include "Ruvudizaraz/ODU/Core/Compile/Publish.hpp"

#include <algorithm>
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
  // An existing directory is no error here, so repeated publishes into one folder pass.
  std::filesystem::create_directories(to.parent_path(), ec);
  if (ec) return ghc::DriverError{"cannot create " + ec.message(), to.parent_path().string()};
  std::filesystem::rename(from, to, ec);
  if (!ec) return std::nullopt;
  // Only a move between file systems is worth a copy; any other failure would meet the copy too
  // and is reported at once.
  if (ec != std::errc::cross_device_link)
    return ghc::DriverError{"cannot publish: " + ec.message(), to.string()};
  std::filesystem::path tmp = to;
  tmp += ".tessel-tmp";
  // Overwriting lets a temporary file left by an interrupted publish be replaced.
  std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  // Runs only after a full copy, so the target is never replaced by part of a file. If the copy
  // failed, its error stays in ec for the report below.
  if (!ec) std::filesystem::rename(tmp, to, ec);
  if (ec) {
    // A separate code, so that the clean-up does not overwrite the error being reported.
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
  // mkdtemp writes the final name over the X's in this buffer, hence a string of our own. The
  // name's prefix is also what linkFiles and inCompileScratch look for, so the three must change
  // together.
  std::string tmpl = (root / ".tessel-scratch-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    return ghc::DriverError{
        "cannot create a scratch directory: " + std::string(std::strerror(errno)), root.string()};
  CompileScratch s;
  s.dir_ = tmpl;
  return s;
}

CompileScratch::~CompileScratch() {
  // A moved-from owner has an empty path and must remove nothing: the directory now belongs to the
  // other object.
  if (dir_.empty()) return;
  std::error_code ec;
  // Links made by linkFiles are removed as links, so the cache files they point to stay. The error
  // code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

namespace {

// Links every file under `root` whose extension is one of `suffixes` to the
// same place under `scratch`, leaving out scratch directories and `own`.
bool linkFiles(const std::filesystem::path& root, const std::filesystem::path& scratch,
               const std::vector<std::string>& suffixes,
               const std::vector<std::filesystem::path>& own) {
  namespace fs = std::filesystem;
  auto wanted = [&](const fs::path& p) {
    // The extension runs from the last dot with the dot included, so "A.hi-boot" gives ".hi-boot"
    // and the suffixes must be whole, not prefixes.
    const std::string ext = p.extension().string();
    return std::find(suffixes.begin(), suffixes.end(), ext) != suffixes.end();
  };
  std::error_code ec;
  // A relative link target would be resolved from the link's own folder, so the links need
  // absolute targets.
  const fs::path from = fs::absolute(root, ec);
  if (ec) return false;
  fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
  // A cache folder that does not exist yet holds nothing to link, which counts as success.
  if (ec) return ec == std::errc::no_such_file_or_directory;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path& p = it->path();
    if (it->is_directory(ec)) {
      // Other compiles' scratch places, this one's among them.
      if (p.filename().string().starts_with(".tessel-scratch-")) it.disable_recursion_pending();
      continue;
    }
    if (!wanted(p)) continue;
    // With from "/c/hi", the file "/c/hi/Data/A.hi" lands at "Data/A.hi" under scratch.
    fs::path at = scratch / p.lexically_relative(from);
    // The paths in own are places under scratch, not in the cache, and are compared as paths
    // without resolving them, so the caller must build them from the same scratch path.
    if (std::find(own.begin(), own.end(), at) != own.end()) continue;
    fs::create_directories(at.parent_path(), ec);
    if (ec) return false;
    // Fails when something already stands at that place, so linking the same files into one
    // scratch directory twice answers false.
    fs::create_symlink(p, at, ec);
    if (ec) return false;
  }
  return true;
}

} // namespace

bool linkInterfaces(const std::filesystem::path& cacheHiDir, const std::filesystem::path& scratch,
                    const ghc::DynFlags& flags, const std::vector<std::filesystem::path>& own) {
  std::vector<std::string> suffixes;
  // With no suffixes set, this yields ".hi", ".hi-boot", ".dyn_hi" and ".dyn_hi-boot".
  for (const std::string& s :
       {flags.hiSuffix.value_or("hi"), flags.dynHiSuffix.value_or("dyn_hi")}) {
    suffixes.push_back("." + s);
    suffixes.push_back("." + s + "-boot");
  }
  return linkFiles(cacheHiDir, scratch, suffixes, own);
}

bool linkObjectFiles(const std::filesystem::path& cacheObjectDir,
                     const std::filesystem::path& scratch, const ghc::DynFlags& flags,
                     const std::vector<std::filesystem::path>& own) {
  return linkFiles(
      cacheObjectDir, scratch,
      {"." + flags.objectSuffix.value_or("o"), "." + flags.dynObjectSuffix.value_or("dyn_o")}, own);
}

bool inCompileScratch(const std::filesystem::path& path) {
  // Each component is tested, so a file at any depth below a scratch directory counts, while a
  // name with the prefix only in its middle does not.
  return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& part) {
    return part.string().starts_with(".tessel-scratch-");
  });
}

ghc::Outcome<CompileOutputs> publishCompileOutputs(const CompileOutputs& scratch,
                                                   const ghc::ModLocation& target) {
  CompileOutputs out;
  // Holds references only: setting published writes straight into out, so the steps must not
  // outlive this call.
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
  // Follows the array's order, which is what puts the interface last; a new output belongs before
  // it.
  for (const auto& s : steps) {
    if (!s.from) continue;
    std::error_code ec;
    // An output that was named but not written is skipped, and its field in the answer stays
    // empty.
    if (!std::filesystem::is_regular_file(*s.from, ec)) continue;
    if (auto err = moveInto(*s.from, s.to)) return *err;
    s.published = s.to;
  }
  return out;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
