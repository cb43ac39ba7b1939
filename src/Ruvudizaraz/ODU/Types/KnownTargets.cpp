// Targets, their hashing and text forms.
#include "Ruvudizaraz/ODU/Types/KnownTargets.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Types {

std::size_t TargetHash::operator()(const Target& t) const {
  // The alternative takes part, so a module and a file of the same text
  // rarely collide.
  if (auto* m = std::get_if<TargetModule>(&t)) return m->moduleName.moduleNameFS.hash() * 2;
  return std::hash<lsp::NormalizedFilePath>{}(std::get<TargetFile>(t).file) * 2 + 1;
}

std::string showTarget(const Target& t, int precedence) {
  if (auto* m = std::get_if<TargetModule>(&t))
    return pretty::showConstructor(
        "TargetModule",
        {pretty::showConstructor("ModuleName",
                                 {pretty::showString(m->moduleName.moduleNameFS.view())},
                                 pretty::kAppPrec1)},
        precedence);
  return pretty::showConstructor(
      "TargetFile", {lsp::show(std::get<TargetFile>(t).file, pretty::kAppPrec1)}, precedence);
}

std::size_t hashKnownTargets(const KnownTargets& targets) {
  // Sums of mixed element hashes: equal maps hash alike whatever order
  // their buckets hold.
  auto mix = [](std::size_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  };
  std::size_t h = targets.size();
  for (const auto& [target, files] : targets) {
    std::size_t fh = files.size();
    for (const auto& f : files)
      fh += mix(std::hash<lsp::NormalizedFilePath>{}(f));
    h += mix(TargetHash{}(target)*31 + mix(fh));
  }
  return h;
}

FileSet toKnownFiles(const KnownTargets& targets) {
  FileSet out;
  for (const auto& [target, files] : targets)
    out.insert(files.begin(), files.end());
  return out;
}

} // namespace Ruvudizaraz::ODU::Types
