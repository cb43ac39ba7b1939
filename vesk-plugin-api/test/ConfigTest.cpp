/*
 * Checks how client settings become a Config, and how plugin properties are read back from it. The
 * cases share the descriptors built by plugins(), which declare one enumeration and two booleans,
 * and send JSON through parseConfig, getConfigFromNotification and the property readers. Both
 * outcomes of parsing are covered: a Config, or a string that names the failing field.
 */
#include "vesk-plugin-api/Config.hpp"

#include <gtest/gtest.h>

using namespace vesk::plugin;
using nlohmann::json;

namespace {

// Returns a fresh map on each call, so a case can take parts of it without affecting another.
PluginConfigDescriptors plugins() {
  ConfigDescriptor lenses;
  lenses.configCustomConfig = defineEnumProperty(
      {}, "mode", "Control how type lenses are shown", {"always", "exported", "diagnostics"},
      {"Always", "Only exported", "Follow diagnostics"}, "always");
  ConfigDescriptor completions;
  // The inner call runs first, so snippetsOn is declared before autoExtendOn.
  completions.configCustomConfig =
      defineBooleanProperty(defineBooleanProperty({}, "snippetsOn", "Inserts snippets", true),
                            "autoExtendOn", "Extends imports", true);
  return {{PluginId{"tessel-type-lenses"}, lenses}, {PluginId{"tessel-completions"}, completions}};
}

TEST(Config, ParsesOverTheStartingConfiguration) {
  Config start;
  // Differs from the default of 40, so the check below can tell a value kept from the start from
  // one reset to the default.
  start.maxCompletions = 7;
  // The globalOn of unknown-plugin has the wrong type, yet parsing must succeed: a plugin without
  // a descriptor is skipped, not validated.
  auto r = parseConfig(plugins(), start, json::parse(R"({"haskell": {"checkParents": "NeverCheck",
                          "plugin": {"tessel-type-lenses": {"codeLensOn": false, "config": {"mode": "exported"}},
                                     "unknown-plugin": {"globalOn": 3}}}})"));
  ASSERT_TRUE(std::holds_alternative<Config>(r)) << std::get<std::string>(r);
  const Config& c = std::get<Config>(r);
  EXPECT_EQ(c.checkParents, CheckParents::NeverCheck);
  EXPECT_TRUE(c.checkProject);
  EXPECT_EQ(c.maxCompletions, 7); // absent: kept from the start
  const PluginConfig& lens = c.plugins.at(PluginId{"tessel-type-lenses"});
  EXPECT_FALSE(lens.plcCodeLensOn);
  // Not mentioned in the settings, so it stays on although codeLensOn beside it was switched off.
  EXPECT_TRUE(lens.plcGlobalOn);
  EXPECT_EQ(lens.plcConfig["mode"], "exported");
  EXPECT_EQ(c.plugins.count(PluginId{"unknown-plugin"}), 0u);

  // A plugin the client did not mention gets its declared defaults.
  auto pc = configForPlugin(c, PluginId{"tessel-completions"},
                            plugins().at(PluginId{"tessel-completions"}));
  EXPECT_EQ(pc.plcConfig, json({{"snippetsOn", true}, {"autoExtendOn", true}}));

  // Settings given without the "haskell" wrapper and null settings.
  auto bare = parseConfig(plugins(), start, json::parse(R"({"maxCompletions": 3})"));
  EXPECT_EQ(std::get<Config>(bare).maxCompletions, 3);
  // Null settings count as "nothing given" and return the start configuration, not an error.
  EXPECT_EQ(std::get<Config>(parseConfig(plugins(), start, json())), start);
}

// Each row pairs settings with the exact message expected. In the plugin row, the null hoverOn
// raises no error, so the message names completionOn, with its path joined by dots. A fractional
// 1.5 is reported as Number where an Integer is expected, and a bare string is reported under
// "haskell", the outermost field.
TEST(Config, WrongTypesNameTheField) {
  struct Case {
    const char* settings;
    const char* error;
  } cases[] = {
      {R"({"checkProject": "yes"})", "parsing the configuration failed at \"checkProject\": "
                                     "expected Boolean, but encountered String"},
      {R"({"maxCompletions": 1.5})", "parsing the configuration failed at \"maxCompletions\": "
                                     "expected Integer, but encountered Number"},
      {R"({"checkParents": "Sometimes"})", "parsing the configuration failed at \"checkParents\": "
                                           "unknown value \"Sometimes\" (NeverCheck, "
                                           "CheckOnSave or AlwaysCheck)"},
      {R"({"plugin": {"tessel-completions": {"hoverOn": null, "completionOn": 1}}})",
       "parsing the configuration failed at \"plugin.tessel-completions.completionOn\": expected "
       "Boolean, but encountered Number"},
      {R"({"plugin": []})",
       "parsing the configuration failed at \"plugin\": expected Object, but encountered Array"},
      {R"("haskell")",
       "parsing the configuration failed at \"haskell\": expected Object, but encountered String"},
  };
  for (const auto& c : cases) {
    auto r = getConfigFromNotification(plugins(), Config{}, json::parse(c.settings));
    // Stops here on a parsed Config, because the std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.settings;
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(Config, PropertiesFallBackToDefaults) {
  auto props = plugins().at(PluginId{"tessel-type-lenses"}).configCustomConfig;
  // One accepted value, then three ways to reach the default "always": a string outside the
  // enumeration, a number, and a null configuration.
  EXPECT_EQ(usePropertyText("mode", props, json({{"mode", "diagnostics"}})), "diagnostics");
  EXPECT_EQ(usePropertyText("mode", props, json({{"mode", "sometimes"}})), "always");
  EXPECT_EQ(usePropertyText("mode", props, json({{"mode", 3}})), "always");
  EXPECT_EQ(usePropertyText("mode", props, json()), "always");
  EXPECT_EQ(useProperty("undeclared", props, json::object()), std::nullopt);
  auto flags = plugins().at(PluginId{"tessel-completions"}).configCustomConfig;
  EXPECT_FALSE(usePropertyBool("snippetsOn", flags, json({{"snippetsOn", false}})));
  // Overriding snippetsOn leaves its neighbour at the declared default, true.
  EXPECT_TRUE(usePropertyBool("autoExtendOn", flags, json({{"snippetsOn", false}})));
  EXPECT_THROW(defineEnumProperty({}, "k", "d", {"a"}, {"A"}, "b"), std::invalid_argument);
}

TEST(Config, JsonAndTextForms) {
  Config c;
  // Indexing creates the entry for "p" with default switches, then turns one off.
  c.plugins[PluginId{"p"}].plcHoverOn = false;
  json j = c;
  EXPECT_EQ(j["checkParents"], "CheckOnSave");
  EXPECT_EQ(j["plugin"]["p"]["hoverOn"], false);
  // The JSON form reads back to the same configuration.
  PluginConfigDescriptors ds{{PluginId{"p"}, {}}};
  // The descriptor for "p" is needed here: without it the plugin's part would be skipped and the
  // round trip would lose hoverOn.
  EXPECT_EQ(std::get<Config>(parseConfig(ds, Config{}, j)), c);
  EXPECT_EQ(
      showConfig(Config{}),
      "Config {checkParents = CheckOnSave, checkProject = True, maxCompletions = 40, plugins = "
      "fromList []}");
}

} // namespace
