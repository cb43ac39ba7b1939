// The client's configuration of the server and of every plugin (section
// "haskell" of the client settings), its JSON and text forms, and parsing
// of settings sent by the client.
#pragma once

#include "vesk-plugin-api/PluginId.hpp"
#include "vesk-plugin-api/Properties.hpp"

#include <map>
#include <string>
#include <variant>

namespace vesk::plugin {

// When the modules that import a changed file are checked again.
enum class CheckParents { NeverCheck, CheckOnSave, AlwaysCheck };

std::string_view showCheckParents(CheckParents c);

// One plugin's switches; the global switch comes first and also turns the
// plugin's compiler-flag changes on or off. `plcConfig` holds the plugin's
// own properties.
struct PluginConfig {
  bool plcGlobalOn = true;
  bool plcCallHierarchyOn = true;
  bool plcCodeActionsOn = true;
  bool plcCodeLensOn = true;
  bool plcDiagnosticsOn = true;
  bool plcHoverOn = true;
  bool plcSymbolsOn = true;
  bool plcCompletionOn = true;
  bool plcRenameOn = true;
  bool plcSelectionRangeOn = true;
  bool plcFoldingRangeOn = true;
  Json plcConfig = Json::object();

  friend bool operator==(const PluginConfig&, const PluginConfig&) = default;
};

struct Config {
  CheckParents checkParents = CheckParents::CheckOnSave;
  bool checkProject = true;
  int maxCompletions = 40;
  std::map<PluginId, PluginConfig> plugins;

  friend bool operator==(const Config&, const Config&) = default;
};

// What a plugin declares about its configuration.
struct ConfigDescriptor {
  PluginConfig configInitialGenericConfig;
  bool configHasDiagnostics = false;
  Properties configCustomConfig;
};

ConfigDescriptor defaultConfigDescriptor();

// The plugin's configuration: the client's for that id when present, else
// the descriptor's initial one with its properties' defaults.
PluginConfig configForPlugin(const Config& config, const PluginId& id,
                             const ConfigDescriptor& descriptor);

void to_json(Json& j, const PluginConfig& c);
void to_json(Json& j, const Config& c);

// Record notation, e.g. "Config {checkParents = CheckOnSave, ...}".
std::string showConfig(const Config& c);

// The plugins whose configurations may appear, with their descriptors.
using PluginConfigDescriptors = std::map<PluginId, ConfigDescriptor>;

// Reads client settings over a starting configuration: fields present in the
// settings replace those of `start`; absent ones keep it. The settings may
// be the "haskell" section itself or an object holding it. A field of the
// wrong type is an error naming the field and what was expected.
std::variant<std::string, Config> parseConfig(const PluginConfigDescriptors& plugins,
                                              const Config& start, const Json& settings);

// The same for the settings of a configuration-change notification.
std::variant<std::string, Config> getConfigFromNotification(const PluginConfigDescriptors& plugins,
                                                            const Config& current,
                                                            const Json& settings);

} // namespace vesk::plugin
