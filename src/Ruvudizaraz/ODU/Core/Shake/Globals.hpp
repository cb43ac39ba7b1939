// IDE globals (one value per type, registered once, read from anywhere), the
// IDE options among them, and reaching the shared state from inside the
// build graph.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Result.hpp"
#include "vesk-graph/Action.hpp"

#include <stdexcept>
#include <string>
#include <typeindex>

namespace Ruvudizaraz::ODU::Core::Shake {

// The type's name without its namespaces, as error texts show it.
std::string typeName(std::type_index t);

// The IDE options, kept as an IDE global.
struct GlobalIdeOptions {
  Types::IdeOptions options;
};

// Fails registration when the type is already present; the first value stays.
template <class T> Types::Result<void> addIdeGlobalExtras(ShakeExtras& extras, T value) {
  return extras.globals.with([&](auto& map) -> Types::Result<void> {
    auto [it, inserted] = map.try_emplace(typeid(T), vesk::graph::Dynamic::of(std::move(value)));
    if (!inserted)
      return Types::IdeError{"Internal error, addIdeGlobalExtras, got the same type twice for " +
                             typeName(typeid(T))};
    return {};
  });
}

template <class T> Types::Result<T> getIdeGlobalExtras(const ShakeExtras& extras) {
  vesk::graph::Dynamic d = extras.globals.with([](const auto& map) {
    auto it = map.find(typeid(T));
    return it == map.end() ? vesk::graph::Dynamic() : it->second;
  });
  if (d.empty())
    return Types::IdeError{"Internal error, getIdeGlobalExtras, no entry for " +
                           typeName(typeid(T))};
  if (const T* v = d.get<T>()) return *v;
  return Types::IdeError{"Internal error, getIdeGlobalExtras, wrong type for " +
                         typeName(typeid(T)) + " (got " + typeName(d.type()) + ")"};
}

template <class T> Types::Result<T> getIdeGlobalState(const IdeState& ide) {
  return getIdeGlobalExtras<T>(*ide.shakeExtras);
}

// The extras the database was opened with; throws when it has none.
ShakeExtras& getShakeExtras(const vesk::graph::Action& action);

// The extras a rule-registration step sees, or null.
ShakeExtras* getShakeExtrasRules(const vesk::graph::RuleRegistry& registry);

// Inside the graph a failing lookup is an ordinary error of the running work.
template <class T> T getIdeGlobalAction(const vesk::graph::Action& action) {
  auto r = getIdeGlobalExtras<T>(getShakeExtras(action));
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// A registration step adding the global; fails registration on a duplicate
// or without shared state ("missing ShakeExtras").
template <class T> vesk::graph::Rules addIdeGlobal(T value) {
  vesk::graph::Rules rules;
  rules.step([value = std::move(value)](vesk::graph::RuleRegistry& registry) {
    ShakeExtras* extras = getShakeExtrasRules(registry);
    if (!extras) return registry.fail("missing ShakeExtras");
    if (auto r = addIdeGlobalExtras(*extras, value); !r) registry.fail(r.error().message);
  });
  return rules;
}

Types::Result<Types::IdeOptions> getIdeOptionsIO(const ShakeExtras& extras);

// The options with the check settings taken from the client's configuration.
// The configuration is read once per change of it (the result is cached per
// configuration the client sent), not on every call.
Types::IdeOptions getIdeOptions(const vesk::graph::Action& action);
Types::IdeOptions adjustIdeOptions(ShakeExtras& extras, Types::IdeOptions options);

} // namespace Ruvudizaraz::ODU::Core::Shake
