// The contents of a `hie.yaml`: which kind of cradle governs the files below
// it, and the extra files whose change invalidates its answers. Parsing never
// throws; a bad file gives an error that names the file, line and column.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hiebios {

struct CradleConfig;

// A bios program (run with argv) or a shell command (run with `sh -c`, as the
// user asked for one).
struct Program {
  std::string path;
};
struct Command {
  std::string shell;
};
using Callable = std::variant<Program, Command>;

struct CabalType {
  std::optional<std::string> component;   // e.g. "lib:foo", "exe:foo"
  std::optional<std::string> projectFile; // --project-file
};

struct StackType {
  std::optional<std::string> component; // e.g. "foo:lib", "foo:exe:bar"
  std::optional<std::string> stackYaml; // --stack-yaml
};

template <class T> struct PathEntry {
  std::string path; // a prefix, relative to the cradle's root
  T value;
};

struct MultiEntry {
  std::string path;
  std::shared_ptr<const CradleConfig> config;
};

namespace tree {
struct Cabal {
  CabalType type;
};
struct CabalMulti {
  CabalType defaults;
  std::vector<PathEntry<CabalType>> entries;
};
struct Stack {
  StackType type;
};
struct StackMulti {
  StackType defaults;
  std::vector<PathEntry<StackType>> entries;
};
struct Bios {
  Callable call;
  std::optional<Callable> depsCall;
  std::optional<std::string> ghcPath; // "with-ghc"
};
struct Direct {
  std::vector<std::string> arguments;
};
struct None {};
struct Multi {
  std::vector<MultiEntry> entries;
};
struct Default {};
} // namespace tree

using CradleTree = std::variant<tree::Cabal, tree::CabalMulti, tree::Stack, tree::StackMulti,
                                tree::Bios, tree::Direct, tree::None, tree::Multi, tree::Default>;

struct CradleConfig {
  std::vector<std::string> cradleDependencies; // relative to the cradle's root
  CradleTree cradleTree;
};

struct ConfigError {
  std::string message; // "file:line:column: what is wrong"
};

using ConfigResult = std::variant<CradleConfig, ConfigError>;

// Reads and checks a hie.yaml file.
ConfigResult readCradleConfig(const std::string& yamlPath);
// The same for text in hand; `origin` names it in error messages.
ConfigResult parseCradleConfig(const std::string& text, const std::string& origin);

// Haskell-style text of a configuration, for logs and the multi-cradle error.
std::string showCradleTree(const CradleTree& t);
std::string showCabalType(const CabalType& t);
std::string showStackType(const StackType& t);

} // namespace hiebios
