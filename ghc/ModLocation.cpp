// Module output paths; see ModLocation.hpp.
#include "ghc/ModLocation.hpp"

#include "ghc/Compilers.hpp"

#include <string>

namespace ghc {
namespace {

// Appends rather than replaces an extension, because the base may have dots of its own: "src/A.b"
// with "hi" becomes "src/A.b.hi", not "src/A.hi".
std::filesystem::path withSuffix(std::filesystem::path base, const std::string& suffix) {
  base += "." + suffix;
  return base;
}

std::filesystem::path appendBoot(std::filesystem::path p) {
  p += "-boot";
  return p;
}

} // namespace

std::filesystem::path moduleNameSlashes(std::string_view moduleName) {
  std::string s(moduleName);
  for (char& c : s)
    if (c == '.') c = '/';
  return s;
}

bool isBootSource(const std::filesystem::path& source) {
  std::string ext = source.extension().string();
  // The size test keeps the start position from wrapping below zero when the extension is short or
  // missing. For ".hs-boot" the comparison starts at 3.
  return ext.size() >= 5 && ext.compare(ext.size() - 5, 5, "-boot") == 0;
}

ModLocation mkHomeModLocation(const DynFlags& flags, std::string_view moduleName,
                              const std::filesystem::path& source) {
  std::filesystem::path basename = source;
  // For "A.hs-boot" this removes the whole ".hs-boot", leaving the same base name as "A.hs".
  basename.replace_extension();
  std::filesystem::path modBase = moduleNameSlashes(moduleName);
  // Decided separately for each kind of output: with only hiDir set to "out", Data.Map from
  // "src/Data/Map.hs" gets "out/Data/Map.hi" but "src/Data/Map.o".
  auto under = [&](const std::optional<std::string>& dir) {
    return dir ? std::filesystem::path(*dir) / modBase : basename;
  };
  ModLocation loc;
  loc.hsFile = source;
  std::filesystem::path hiBase = under(flags.hiDir), objBase = under(flags.objectDir);
  loc.hiFile = withSuffix(hiBase, flags.hiSuffix.value_or("hi"));
  loc.dynHiFile = withSuffix(hiBase, flags.dynHiSuffix.value_or("dyn_hi"));
  loc.objFile = withSuffix(objBase, flags.objectSuffix.value_or("o"));
  loc.dynObjFile = withSuffix(objBase, flags.dynObjectSuffix.value_or("dyn_o"));
  loc.hieFile = withSuffix(under(flags.hieDir), flags.hieSuffix.value_or("hie"));
  return loc;
}

// An empty compilerVersion is treated like 9.0, so dynObjFile stays as it is. hsFile is left alone
// because it already names the boot source.
ModLocation addBootSuffixLocnOut(ModLocation l, std::string_view compilerVersion) {
  l.hiFile = appendBoot(l.hiFile);
  l.dynHiFile = appendBoot(l.dynHiFile);
  l.objFile = appendBoot(l.objFile);
  // GHC 9.0.2's -dynamic-too swaps the object file's whole extension
  // ("o-boot") for "dyn_o", so a boot module's dynamic object has no suffix;
  // GHC 9.6 names it as the others ("dyn_o-boot").
  if (!compilerVersion.empty() && !isGhc90(compilerVersion))
    l.dynObjFile = appendBoot(l.dynObjFile);
  l.hieFile = appendBoot(l.hieFile);
  return l;
}

ModLocation homeModLocation(const DynFlags& flags, std::string_view moduleName,
                            const std::filesystem::path& source) {
  ModLocation l = mkHomeModLocation(flags, moduleName, source);
  return isBootSource(source) ? addBootSuffixLocnOut(std::move(l), flags.compilerVersion) : l;
}

} // namespace ghc
