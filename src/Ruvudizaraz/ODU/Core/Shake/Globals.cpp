// IDE globals and options.
#include "Ruvudizaraz/ODU/Core/Shake/Globals.hpp"

#include <cxxabi.h>
#include <memory>

namespace Ruvudizaraz::ODU::Core::Shake {

// Demangles the runtime name, then cuts its namespaces. Only the part before the first '<' is
// searched for "::", so "a::b::Foo<c::D>" gives "Foo<c::D>" and not "D>".
std::string typeName(std::type_index t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  // A failed demangle falls back to the mangled name, so an error text still names something.
  std::string name = status == 0 && demangled ? demangled.get() : t.name();
  // Strip namespaces of the outermost name only, keeping template arguments.
  auto cut = name.find('<');
  auto head = name.substr(0, cut);
  auto colon = head.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

ShakeExtras& getShakeExtras(const vesk::graph::Action& action) {
  if (auto* p = action.getShakeExtra().get<std::shared_ptr<ShakeExtras>>(); p && *p) return **p;
  throw std::runtime_error(
      "Pattern match failure in 'do' block at src/Ruvudizaraz/ODU/Core/Shake:317:5-10");
}

ShakeExtras* getShakeExtrasRules(const vesk::graph::RuleRegistry& registry) {
  if (auto* p = registry.extra().get<std::shared_ptr<ShakeExtras>>(); p && *p) return p->get();
  return nullptr;
}

Types::Result<Types::IdeOptions> getIdeOptionsIO(const ShakeExtras& extras) {
  auto g = getIdeGlobalExtras<GlobalIdeOptions>(extras);
  if (!g) return g.error();
  return std::move(g).value().options;
}

Types::IdeOptions adjustIdeOptions(ShakeExtras& extras, Types::IdeOptions options) {
  if (!extras.client) return options;
  std::shared_ptr<const std::any> config = extras.client->config();
  auto checks = extras.configCache.with([&](ShakeExtras::ConfigCache& cache) {
    // Configurations are compared by pointer, not by content. The cache holds the shared_ptr, so
    // the old object's address cannot be reused by a new configuration while it is cached. The
    // test on checks covers the first call, when both pointers may be null.
    if (!cache.checks || cache.config != config) {
      // The pointer form of any_cast gives null when another type is stored, so that case and a
      // null configuration both use defaultConfig.
      const auto* c = config ? std::any_cast<vesk::plugin::Config>(config.get()) : nullptr;
      vesk::plugin::Config current = c ? *c : extras.defaultConfig;
      cache.config = config;
      cache.checks = std::pair{current.checkProject, current.checkParents};
    }
    return *cache.checks;
  });
  // The values are captured by copy, so the returned options do not refer to the cache.
  options.optCheckProject = [v = checks.first] { return v; };
  options.optCheckParents = [v = checks.second] { return v; };
  return options;
}

Types::IdeOptions getIdeOptions(const vesk::graph::Action& action) {
  ShakeExtras& extras = getShakeExtras(action);
  return adjustIdeOptions(extras, getIdeGlobalAction<GlobalIdeOptions>(action).options);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
