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

FileSet toKnownFiles(const KnownTargets& targets) {
  FileSet out;
  for (const auto& [target, files] : targets)
    out.insert(files.begin(), files.end());
  return out;
}

} // namespace Ruvudizaraz::ODU::Types
