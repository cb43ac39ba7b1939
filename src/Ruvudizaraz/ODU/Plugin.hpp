// The core's form of everything plugins add: rules for the build graph, LSP
// handlers and changes to the compiler settings. Plugins combine left to
// right; the empty plugin is the neutral element.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/LSP/Server.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"

#include <functional>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin {

// The environment types the plugin interface is instantiated with.
using Env = Core::Shake::IdeEnv;
using IdePlugins = vesk::plugin::IdePlugins<Env>;
using PluginDescriptor = vesk::plugin::PluginDescriptor<Env>;
using DynFlagsModifications = Types::DynFlagsModifications;

// Thread-safety: a plain value; built once before the server starts.
template <class Config> struct Plugin {
  std::function<void(vesk::graph::Rules&)> pluginRules = [](vesk::graph::Rules&) {};
  LSP::Server::ServerHandlers pluginHandlers;
  std::function<DynFlagsModifications(const Config&)> pluginModifyDynflags = [](const Config&) {
    return DynFlagsModifications{};
  };
};

// p1's rules first, p1's handlers win, p1's setting changes applied first.
template <class Config> Plugin<Config> combinePlugins(Plugin<Config> p1, const Plugin<Config>& p2) {
  Plugin<Config> out;
  out.pluginRules = [r1 = p1.pluginRules, r2 = p2.pluginRules](vesk::graph::Rules& rules) {
    r1(rules);
    r2(rules);
  };
  out.pluginHandlers =
      LSP::Server::joinServerHandlers(std::move(p1.pluginHandlers), p2.pluginHandlers);
  out.pluginModifyDynflags = [m1 = p1.pluginModifyDynflags,
                              m2 = p2.pluginModifyDynflags](const Config& c) {
    return vesk::plugin::combineDynFlags(m1(c), m2(c));
  };
  return out;
}

template <class Config> Plugin<Config> combinePlugins(const std::vector<Plugin<Config>>& ps) {
  Plugin<Config> out;
  for (const auto& p : ps)
    out = combinePlugins(std::move(out), p);
  return out;
}

} // namespace Ruvudizaraz::ODU::Plugin
