/*
 * Lays client settings in JSON over a starting configuration, and writes a configuration back as
 * JSON or as text. Parsing finds the relevant section, copies the start value and overrides only
 * the fields that are present. For each plugin it knows, it takes that plugin's current or default
 * configuration as the base and reads the sent values on top. The first bad value ends parsing
 * with an error text in place of a configuration, so a half-applied result does not reach the
 * caller. One table of switches drives both reading and writing, which keeps the key names the
 * same in both directions.
 */
#include "vesk-plugin-api/Config.hpp"

#include <fmt/format.h>

namespace vesk::plugin {

std::string_view showCheckParents(CheckParents c) {
  switch (c) {
  case CheckParents::NeverCheck:
    return "NeverCheck";
  case CheckParents::CheckOnSave:
    return "CheckOnSave";
  case CheckParents::AlwaysCheck:
    return "AlwaysCheck";
  }
  // Reached only for a value outside the enumerators; it keeps the function returning a valid
  // name.
  return "CheckOnSave";
}

ConfigDescriptor defaultConfigDescriptor() {
  return {};
}

PluginConfig configForPlugin(const Config& config, const PluginId& id,
                             const ConfigDescriptor& descriptor) {
  auto it = config.plugins.find(id);
  // A stored configuration is returned as it is; the descriptor's defaults are not merged into it.
  if (it != config.plugins.end()) return it->second;
  PluginConfig pc = descriptor.configInitialGenericConfig;
  Json defaults = propertiesDefaults(descriptor.configCustomConfig);
  // The plugin's initial settings win over the property defaults: defaults {a: 1, b: 2} updated
  // with {b: 3} give {a: 1, b: 3}.
  defaults.update(pc.plcConfig);
  pc.plcConfig = std::move(defaults);
  return pc;
}

namespace {

struct Switch {
  const char* key;
  bool PluginConfig::*field;
};

// An entry here is enough for a switch to be both parsed and written; the member pointer says
// which bool it sets.
constexpr Switch kSwitches[] = {
    {"globalOn", &PluginConfig::plcGlobalOn},
    {"callHierarchyOn", &PluginConfig::plcCallHierarchyOn},
    {"codeActionsOn", &PluginConfig::plcCodeActionsOn},
    {"codeLensOn", &PluginConfig::plcCodeLensOn},
    {"diagnosticsOn", &PluginConfig::plcDiagnosticsOn},
    {"hoverOn", &PluginConfig::plcHoverOn},
    {"symbolsOn", &PluginConfig::plcSymbolsOn},
    {"completionOn", &PluginConfig::plcCompletionOn},
    {"renameOn", &PluginConfig::plcRenameOn},
    {"selectionRangeOn", &PluginConfig::plcSelectionRangeOn},
    {"foldingRangeOn", &PluginConfig::plcFoldingRangeOn},
};

std::string typeName(const Json& v) {
  if (v.is_boolean()) return "Boolean";
  if (v.is_number()) return "Number";
  if (v.is_string()) return "String";
  if (v.is_array()) return "Array";
  if (v.is_object()) return "Object";
  return "Null";
}

std::string typeMismatch(const std::string& path, const char* expected, const Json& got) {
  return fmt::format("parsing the configuration failed at \"{}\": expected {}, but encountered {}",
                     path, expected, typeName(got));
}

// Returns an error text, or the empty string on success.
std::string readPlugin(const std::string& path, const Json& j, PluginConfig& pc) {
  if (!j.is_object()) return typeMismatch(path, "Object", j);
  for (const auto& s : kSwitches) {
    auto it = j.find(s.key);
    // An explicit null counts as absent and keeps the value already in pc.
    if (it == j.end() || it->is_null()) continue;
    // Switches before this one have already been written to pc, so after an error the caller must
    // drop it, as parseConfig does.
    if (!it->is_boolean()) return typeMismatch(path + "." + s.key, "Boolean", *it);
    pc.*s.field = it->get<bool>();
  }
  if (auto it = j.find("config"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return typeMismatch(path + ".config", "Object", *it);
    // Merges top-level keys only: keys not sent keep their values, and a nested object is replaced
    // whole.
    pc.plcConfig.update(*it);
  }
  return {};
}

// Accepts settings with or without the "haskell" wrapper. The result refers into the argument,
// which must outlive it.
const Json& section(const Json& settings) {
  if (settings.is_object()) {
    auto it = settings.find("haskell");
    if (it != settings.end() && it->is_object()) return *it;
  }
  return settings;
}

} // namespace

// The JSON library finds this overload by argument type, which is what lets the functions below
// assign or convert a PluginConfig directly.
void to_json(Json& j, const PluginConfig& c) {
  j = Json::object();
  for (const auto& s : kSwitches)
    j[s.key] = c.*s.field;
  j["config"] = c.plcConfig;
}

void to_json(Json& j, const Config& c) {
  Json plugins = Json::object();
  for (const auto& [id, pc] : c.plugins)
    plugins[id.text] = pc;
  j = Json{{"checkParents", std::string(showCheckParents(c.checkParents))},
           {"checkProject", c.checkProject},
           {"maxCompletions", c.maxCompletions},
           {"plugin", plugins}};
}

std::string showConfig(const Config& c) {
  std::string plugins;
  for (const auto& [id, pc] : c.plugins) {
    if (!plugins.empty()) plugins += ",";
    plugins += "(" + showPluginId(id) + "," + Json(pc).dump() + ")";
  }
  // Doubled braces are fmt's escape for a single printed brace.
  return fmt::format("Config {{checkParents = {}, checkProject = {}, maxCompletions = {}, "
                     "plugins = fromList [{}]}}",
                     showCheckParents(c.checkParents), c.checkProject ? "True" : "False",
                     c.maxCompletions, plugins);
}

std::variant<std::string, Config> parseConfig(const PluginConfigDescriptors& plugins,
                                              const Config& start, const Json& settings) {
  const Json& s = section(settings);
  if (s.is_null()) return start;
  if (!s.is_object()) return typeMismatch("haskell", "Object", s);
  // Works on a copy, so start stays untouched and an error return discards the fields read so far.
  Config c = start;
  if (auto it = s.find("checkParents"); it != s.end() && !it->is_null()) {
    if (!it->is_string()) return typeMismatch("checkParents", "String", *it);
    auto v = it->get<std::string>();
    if (v == "NeverCheck")
      c.checkParents = CheckParents::NeverCheck;
    else if (v == "CheckOnSave")
      c.checkParents = CheckParents::CheckOnSave;
    else if (v == "AlwaysCheck")
      c.checkParents = CheckParents::AlwaysCheck;
    else
      return fmt::format("parsing the configuration failed at \"checkParents\": unknown value "
                         "\"{}\" (NeverCheck, CheckOnSave or AlwaysCheck)",
                         v);
  }
  if (auto it = s.find("checkProject"); it != s.end() && !it->is_null()) {
    if (!it->is_boolean()) return typeMismatch("checkProject", "Boolean", *it);
    c.checkProject = it->get<bool>();
  }
  if (auto it = s.find("maxCompletions"); it != s.end() && !it->is_null()) {
    // A fraction such as 1.5 is refused here, and the message then reads "expected Integer, but
    // encountered Number".
    if (!it->is_number_integer()) return typeMismatch("maxCompletions", "Integer", *it);
    c.maxCompletions = it->get<int>();
  }
  if (auto it = s.find("plugin"); it != s.end() && !it->is_null()) {
    if (!it->is_object()) return typeMismatch("plugin", "Object", *it);
    for (const auto& [name, value] : it->items()) {
      PluginId id{name};
      auto desc = plugins.find(id);
      // Settings of plugins this server does not have are ignored.
      if (desc == plugins.end()) continue;
      // Starting from the existing or default configuration means that {"hoverOn": false} changes
      // that one switch and leaves the plugin's others alone.
      PluginConfig pc = configForPlugin(c, id, desc->second);
      if (auto err = readPlugin("plugin." + name, value, pc); !err.empty()) return err;
      c.plugins[id] = std::move(pc);
    }
  }
  return c;
}

std::variant<std::string, Config> getConfigFromNotification(const PluginConfigDescriptors& plugins,
                                                            const Config& current,
                                                            const Json& settings) {
  // The current configuration is the start value, so fields the notification leaves out keep their
  // present values instead of going back to defaults.
  return parseConfig(plugins, current, settings);
}

} // namespace vesk::plugin
