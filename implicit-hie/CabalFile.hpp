// Just enough of a .cabal file (and of hpack's package.yaml) to know a
// package's components and their source directories; the build tool itself
// remains the judge of the file's validity.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace implicithie {

enum class ComponentKind { Library, Executable, TestSuite, Benchmark };

struct Component {
  ComponentKind kind = ComponentKind::Library;
  std::string name;                    // empty for the package's main library
  std::vector<std::string> sourceDirs; // relative to the package directory
  std::optional<std::string> mainIs;   // executables, tests and benchmarks
};

struct Package {
  std::string name;
  std::string dir; // absolute
  std::vector<Component> components;
};

// Reads the components of a .cabal file; conditionals are entered (both
// branches count) and common stanzas are imported.
std::optional<Package> readCabalFile(const std::string& path);

// The same for text in hand, with the package's directory.
Package parseCabalText(const std::string& text, const std::string& dir);

// Reads an hpack package.yaml.
std::optional<Package> readPackageYaml(const std::string& path);

// cabal-install's target name of a component: "lib:foo", "exe:bar", "test:t", "bench:b".
std::string cabalTarget(const Package& p, const Component& c);
// stack's target name: "foo:lib", "foo:exe:bar", "foo:test:t", "foo:bench:b".
std::string stackTarget(const Package& p, const Component& c);

} // namespace implicithie
