// hie.yaml parsing: every cradle kind, and errors that point at the bad node.
#include "hie-bios/Config.hpp"

#include <gtest/gtest.h>

namespace hiebios {
namespace {

// On an error the message is recorded first, because the std::get after it then throws and ends
// the test. Callers can therefore use the result without checking it.
CradleConfig parsed(const std::string& text) {
  auto r = parseCradleConfig(text, "hie.yaml");
  if (auto* e = std::get_if<ConfigError>(&r)) ADD_FAILURE() << e->message;
  return std::get<CradleConfig>(r);
}

TEST(Config, ParsesEveryKind) {
  auto direct =
      parsed("cradle:\n  direct:\n    arguments: [-Wall, -isrc]\ndependencies: [a.txt]\n");
  // Here and below, std::get also checks the kind: a tree of another alternative throws instead of
  // comparing unequal.
  EXPECT_EQ(std::get<tree::Direct>(direct.cradleTree).arguments,
            (std::vector<std::string>{"-Wall", "-isrc"}));
  EXPECT_EQ(direct.cradleDependencies, std::vector<std::string>{"a.txt"});

  auto bios = parsed("cradle:\n  bios:\n    shell: ./flags.sh\n    dependency-program: ./deps\n"
                     "    with-ghc: /opt/ghc\n");
  // The key decides the type of a call: 'shell' gives a Command, 'dependency-program' a Program.
  // The reference points into `bios`, which has to outlive it.
  const auto& b = std::get<tree::Bios>(bios.cradleTree);
  EXPECT_EQ(std::get<Command>(b.call).shell, "./flags.sh");
  EXPECT_EQ(std::get<Program>(*b.depsCall).path, "./deps");
  EXPECT_EQ(b.ghcPath, "/opt/ghc");

  auto cabal =
      parsed("cradle:\n  cabal:\n    component: \"lib:foo\"\n    cabalProject: ci.project\n");
  const auto& c = std::get<tree::Cabal>(cabal.cradleTree);
  EXPECT_EQ(c.type.component, "lib:foo");
  EXPECT_EQ(c.type.projectFile, "ci.project");

  auto cabalMulti = parsed("cradle:\n  cabal:\n    - path: ./src\n      component: lib:foo\n"
                           "    - path: ./app\n      component: exe:foo\n");
  // A list under 'cabal' gives CabalMulti, where a mapping gives plain Cabal. Each entry keeps its
  // path beside the settings for that path.
  const auto& cm = std::get<tree::CabalMulti>(cabalMulti.cradleTree);
  ASSERT_EQ(cm.entries.size(), 2u);
  EXPECT_EQ(cm.entries[1].path, "./app");
  EXPECT_EQ(cm.entries[1].value.component, "exe:foo");

  auto stack = parsed("cradle:\n  stack:\n    components:\n      - path: src\n        component: "
                      "foo:lib\n    stackYaml: s.yaml\n");
  // The stackYaml written next to 'components' lands in the defaults, not in the entries.
  const auto& sm = std::get<tree::StackMulti>(stack.cradleTree);
  EXPECT_EQ(sm.defaults.stackYaml, "s.yaml");
  EXPECT_EQ(sm.entries.at(0).value.component, "foo:lib");

  // These keys have no value at all, which is valid for the three kinds; for cabal it means no
  // component is named.
  EXPECT_TRUE(std::holds_alternative<tree::None>(parsed("cradle:\n  none:\n").cradleTree));
  EXPECT_TRUE(std::holds_alternative<tree::Default>(parsed("cradle:\n  default:\n").cradleTree));
  EXPECT_TRUE(std::holds_alternative<tree::Cabal>(parsed("cradle:\n  cabal:\n").cradleTree));

  auto multi = parsed("cradle:\n  multi:\n    - path: ./a\n      config:\n        cradle:\n"
                      "          none:\n    - path: ./b\n      config:\n        cradle:\n"
                      "          direct: {arguments: [-x]}\n        dependencies: [d]\n");
  // Each entry holds a complete configuration of its own, so the nested 'dependencies' belong to
  // the second entry and not to the outer file.
  const auto& m = std::get<tree::Multi>(multi.cradleTree);
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<tree::None>(m.entries[0].config->cradleTree));
  EXPECT_EQ(m.entries[1].config->cradleDependencies, std::vector<std::string>{"d"});
}

TEST(Config, ErrorsNameTheFileAndPlace) {
  struct Case {
    std::string text;
    // Positions count lines and columns from 1. 'cabbal' follows two spaces on the second line,
    // hence 2:3; in the 'arguments' case, column 16 is where the value -Wall starts, not its key.
    // For the unclosed list only the file name is expected, which leaves the YAML parser's wording
    // open.
    std::string expected; // a part of the message
  } cases[] = {
      {"", "hie.yaml: the file is empty"},
      {"cradle:\n  cabbal:\n", "hie.yaml:2:3: unknown cradle kind 'cabbal'"},
      {"cradle:\n  direct:\n    arguments: -Wall\n", "hie.yaml:3:16: 'arguments' must be a list"},
      {"cradle:\n  bios: {}\n", "needs 'program' or 'shell'"},
      {"cradle:\n  bios: {program: a, shell: b}\n", "cannot have both 'program' and 'shell'"},
      {"cradle:\n  cabal:\n    - component: x\n", "needs a 'path'"},
      {"cradle:\n  direct:\n    arguments: [a\n", "hie.yaml:"},
      {"dependencies: []\n", "missing key 'cradle'"},
      {"cradle:\n  none:\ncradles: 1\n", "unknown key 'cradles'"},
      {"cradle:\n  none:\n  direct: {arguments: []}\n", "exactly one key"},
  };
  for (const auto& c : cases) {
    auto r = parseCradleConfig(c.text, "hie.yaml");
    // Must be an ASSERT: the std::get below would throw on a text that parsed.
    ASSERT_TRUE(std::holds_alternative<ConfigError>(r)) << c.text;
    EXPECT_NE(std::get<ConfigError>(r).message.find(c.expected), std::string::npos)
        << std::get<ConfigError>(r).message;
  }
}

} // namespace
} // namespace hiebios
