// JSON conversion helpers shared by the protocol types: optional fields
// (std::optional and Boxed) are left out when absent and read as absent when
// missing or null; required fields must be present. `LSP_JSON_STRUCT` writes
// both conversions of a plain struct from its field list, so that each type's
// JSON form sits next to it.
//
// Decoding throws nlohmann::json::exception; `decodeJson` turns that into a
// value, which is what the rest of the library uses at its boundaries.
//
// Thread-safety: stateless functions.
#pragma once

#include "lsp/Boxed.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace lsp {

using Json = nlohmann::json;

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsOptional<Boxed<T>> : std::true_type {};

template <class T> void putField(Json& j, const char* key, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (v) j[key] = *v;
  } else {
    j[key] = v;
  }
}

template <class T> void getField(const Json& j, const char* key, T& v) {
  auto it = j.find(key);
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    // Arbitrary JSON keeps an explicit null; every other field reads it as absent.
    if (it == j.end() || (it->is_null() && !std::is_same_v<V, Json>))
      v.reset();
    else
      v = it->template get<V>();
  } else if constexpr (std::is_same_v<T, Json>) {
    v = it == j.end() ? Json() : *it;
  } else {
    if (it == j.end())
      throw Json::out_of_range::create(403, std::string("missing field '") + key + "'", &j);
    v = it->template get<T>();
  }
}

// A decoded value, or the decoder's message.
template <class T> std::variant<T, std::string> decodeJson(const Json& j) {
  try {
    return j.get<T>();
  } catch (const Json::exception& e) {
    return std::string(e.what());
  }
}

} // namespace lsp

#define LSP_JSON_PUT(field) ::lsp::putField(j, #field, v.field);
#define LSP_JSON_GET(field) ::lsp::getField(j, #field, v.field);

// Both conversions for a struct whose JSON object has exactly these fields.
#define LSP_JSON_STRUCT(Type, ...)                                                                 \
  inline void to_json(::lsp::Json& j, const Type& v) {                                             \
    j = ::lsp::Json::object();                                                                     \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LSP_JSON_PUT, __VA_ARGS__))                           \
  }                                                                                                \
  inline void from_json(const ::lsp::Json& j, Type& v) {                                           \
    if (!j.is_object())                                                                            \
      throw ::lsp::Json::type_error::create(302, std::string("expected an object for ") + #Type,   \
                                            &j);                                                   \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LSP_JSON_GET, __VA_ARGS__))                           \
  }

// Both conversions for an enumeration sent as its integer value.
#define LSP_JSON_INT_ENUM(Type)                                                                    \
  inline void to_json(::lsp::Json& j, const Type& v) {                                             \
    j = static_cast<int>(v);                                                                       \
  }                                                                                                \
  inline void from_json(const ::lsp::Json& j, Type& v) {                                           \
    v = static_cast<Type>(j.get<int>());                                                           \
  }
