// Plugin properties: typed settings a plugin declares (key, description,
// default) and reads back from its part of the client configuration.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vesk::plugin {

using Json = nlohmann::json;

enum class PropertyKind { Boolean, Integer, String, Enum };

struct PropertyDesc {
  std::string key;
  std::string description;
  PropertyKind kind = PropertyKind::Boolean;
  Json defaultValue;
  std::vector<std::string> enumValues;       // Enum only
  std::vector<std::string> enumDescriptions; // Enum only, parallel to enumValues
};

// The declared properties of one plugin, in declaration order.
struct Properties {
  std::vector<PropertyDesc> entries;
  const PropertyDesc* find(const std::string& key) const;
};

Properties defineBooleanProperty(Properties props, std::string key, std::string description,
                                 bool defaultValue);
Properties defineIntegerProperty(Properties props, std::string key, std::string description,
                                 long long defaultValue);
Properties defineStringProperty(Properties props, std::string key, std::string description,
                                std::string defaultValue);
// The default must be one of the values.
Properties defineEnumProperty(Properties props, std::string key, std::string description,
                              std::vector<std::string> values,
                              std::vector<std::string> descriptions, std::string defaultValue);

// The property's value in a plugin's custom configuration, or its default
// when it is absent or of the wrong type (for an enumeration: not one of the
// values). An undeclared key gives none.
std::optional<Json> useProperty(const std::string& key, const Properties& props,
                                const Json& customConfig);
bool usePropertyBool(const std::string& key, const Properties& props, const Json& customConfig);
std::string usePropertyText(const std::string& key, const Properties& props,
                            const Json& customConfig);

// The properties' defaults as a JSON object, for the plugin's default
// custom configuration.
Json propertiesDefaults(const Properties& props);

} // namespace vesk::plugin
