/*
 * Builds a plugin's table of typed settings and reads their values out of client JSON. The define
 * functions each take a table by value and return it with one more entry, so declarations nest or
 * chain. useProperty looks up the declared entry, checks the client's value against its kind and
 * falls back to the declared default; the bool and text readers are thin layers over it. Nothing
 * here keeps state between calls.
 */
#include "vesk-plugin-api/Properties.hpp"

#include <algorithm>
#include <stdexcept>

namespace vesk::plugin {

const PropertyDesc* Properties::find(const std::string& key) const {
  for (const auto& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

// Takes ownership of the table, so a caller that passes a temporary or moves its table in pays for
// no copy, while one that passes an lvalue keeps its own unchanged.
static Properties add(Properties props, PropertyDesc d) {
  props.entries.push_back(std::move(d));
  return props;
}

Properties defineBooleanProperty(Properties props, std::string key, std::string description,
                                 bool defaultValue) {
  return add(std::move(props),
             {std::move(key), std::move(description), PropertyKind::Boolean, defaultValue, {}, {}});
}

Properties defineIntegerProperty(Properties props, std::string key, std::string description,
                                 long long defaultValue) {
  return add(std::move(props),
             {std::move(key), std::move(description), PropertyKind::Integer, defaultValue, {}, {}});
}

Properties defineStringProperty(Properties props, std::string key, std::string description,
                                std::string defaultValue) {
  return add(std::move(props), {std::move(key),
                                std::move(description),
                                PropertyKind::String,
                                std::move(defaultValue),
                                {},
                                {}});
}

Properties defineEnumProperty(Properties props, std::string key, std::string description,
                              std::vector<std::string> values,
                              std::vector<std::string> descriptions, std::string defaultValue) {
  // Must run before the moves below, which leave defaultValue and values unspecified. An empty
  // value list throws too, since no default can be found in it.
  if (std::find(values.begin(), values.end(), defaultValue) == values.end())
    throw std::invalid_argument("enumeration property " + key + ": default " + defaultValue +
                                " is not one of its values");
  return add(std::move(props),
             {std::move(key), std::move(description), PropertyKind::Enum, std::move(defaultValue),
              std::move(values), std::move(descriptions)});
}

static bool fits(const PropertyDesc& d, const Json& v) {
  switch (d.kind) {
  case PropertyKind::Boolean:
    return v.is_boolean();
  case PropertyKind::Integer:
    // A JSON number written 3 fits; 3.0 is stored as a float and does not.
    return v.is_number_integer();
  case PropertyKind::String:
    return v.is_string();
  case PropertyKind::Enum:
    return v.is_string() && std::find(d.enumValues.begin(), d.enumValues.end(),
                                      v.get<std::string>()) != d.enumValues.end();
  }
  return false;
}

std::optional<Json> useProperty(const std::string& key, const Properties& props,
                                const Json& customConfig) {
  const PropertyDesc* d = props.find(key);
  if (!d) return std::nullopt;
  if (customConfig.is_object()) {
    auto it = customConfig.find(key);
    // A value that does not fit is dropped without an error, and the default takes its place.
    if (it != customConfig.end() && fits(*d, *it)) return *it;
  }
  return d->defaultValue;
}

bool usePropertyBool(const std::string& key, const Properties& props, const Json& customConfig) {
  auto v = useProperty(key, props, customConfig);
  // An undeclared key, or one declared with another kind, reads as false.
  return v && v->is_boolean() && v->get<bool>();
}

std::string usePropertyText(const std::string& key, const Properties& props,
                            const Json& customConfig) {
  auto v = useProperty(key, props, customConfig);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Json propertiesDefaults(const Properties& props) {
  // Starts as an object, since a default Json is null: a plugin without properties yields {} here.
  Json out = Json::object();
  for (const auto& e : props.entries)
    out[e.key] = e.defaultValue;
  return out;
}

} // namespace vesk::plugin
