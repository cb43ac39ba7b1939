// Which files realise each target (a module by name, or a file) of the
// components the session loader has loaded. Immutable values.
#pragma once

#include "ghc/Name.hpp"
#include "lsp/Uri.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace Ruvudizaraz::ODU::Types {

struct TargetModule {
  ghc::ModuleName moduleName;
  friend bool operator==(const TargetModule&, const TargetModule&) = default;
};
struct TargetFile {
  lsp::NormalizedFilePath file;
  friend bool operator==(const TargetFile&, const TargetFile&) = default;
};
using Target = std::variant<TargetModule, TargetFile>;

struct TargetHash {
  std::size_t operator()(const Target& t) const;
};

// "TargetModule ..." / "TargetFile ...", parenthesised at precedence 11.
std::string showTarget(const Target& t, int precedence = 0);

using FileSet = std::unordered_set<lsp::NormalizedFilePath>;
using KnownTargets = std::unordered_map<Target, FileSet, TargetHash>;

// A hash of the whole map that does not depend on its iteration order.
std::size_t hashKnownTargets(const KnownTargets& targets);

// The union of every target's files.
FileSet toKnownFiles(const KnownTargets& targets);

} // namespace Ruvudizaraz::ODU::Types
