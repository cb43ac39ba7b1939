// Plugin descriptors: what one plugin brings (rules, commands, request and
// notification handlers per method, configuration, compiler-flag changes,
// a command line) and the ordered set of installed plugins.
//
// The library knows nothing of the IDE: an environment type supplies the
// types it passes through. Env must define
//   IdeState    the IDE state handed to handlers,
//   Rules       the build-graph rule registration context,
//   DynFlags    the compiler settings value,
//   LspContext  the LSP environment a handler runs in (client config etc.),
//   VfsSnapshot the snapshot of open documents given to notifications,
//   IdeCommand  what a plugin's command line yields.
#pragma once

#include "vesk-plugin-api/Config.hpp"
#include "vesk-plugin-api/Methods.hpp"
#include "vesk-plugin-api/PluginError.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vesk::plugin {

using Json = nlohmann::json;

// Two changes of compiler settings: the global one and the one used when
// parsing. Combining applies the left change first.
template <class DynFlags> struct DynFlagsModifications {
  std::function<DynFlags(DynFlags)> dynFlagsModifyGlobal = [](DynFlags d) { return d; };
  std::function<DynFlags(DynFlags)> dynFlagsModifyParser = [](DynFlags d) { return d; };
};

template <class DynFlags>
DynFlagsModifications<DynFlags> combineDynFlags(DynFlagsModifications<DynFlags> a,
                                                DynFlagsModifications<DynFlags> b) {
  return {[g1 = a.dynFlagsModifyGlobal, g2 = b.dynFlagsModifyGlobal](DynFlags d) {
            return g2(g1(std::move(d)));
          },
          [p1 = a.dynFlagsModifyParser, p2 = b.dynFlagsModifyParser](DynFlags d) {
            return p2(p1(std::move(d)));
          }};
}

// One outcome of a request handler: an error or a result of the method, as
// a tree or already written as text (for answers whose tree would cost more
// than the work behind them).
using Outcome = std::variant<PluginError, Json, lsp::RawJson>;

template <class Env>
using PluginRequestHandler = std::function<std::vector<Outcome>(
    typename Env::LspContext&, const PluginId&, typename Env::IdeState&, const Json& params)>;

template <class Env>
using PluginNotificationHandler =
    std::function<void(typename Env::LspContext&, const PluginId&, typename Env::IdeState&,
                       const typename Env::VfsSnapshot&, const Json& params)>;

// A resolve handler: the item to resolve (a code lens, a completion item),
// the document it was made for and the plugin's own data from it (unwrapped,
// see Resolve.hpp); answers the resolved item.
template <class Env>
using PluginResolveHandler =
    std::function<Outcome(typename Env::LspContext&, const PluginId&, typename Env::IdeState&,
                          const Json& item, const std::string& uri, const Json& data)>;

// A command bound to its decoded argument, ready to run.
template <class Env>
using BoundCommand = std::function<std::variant<PluginError, Json>(typename Env::LspContext&,
                                                                   typename Env::IdeState&)>;

// A command a client can run through workspace/executeCommand. Decoding the
// JSON argument gives the bound command or the decoder's error text.
template <class Env> struct PluginCommand {
  std::string commandId;
  std::string commandDesc;
  std::function<std::variant<std::string, BoundCommand<Env>>(const Json& arg)> decodeArgument;
};

// A command whose argument decodes with nlohmann's conversions into Arg;
// f(ctx, ide, arg) gives the outcome.
template <class Env, class Arg, class F>
PluginCommand<Env> mkPluginCommand(std::string id, std::string desc, F f) {
  return {std::move(id), std::move(desc),
          [f](const Json& j) -> std::variant<std::string, BoundCommand<Env>> {
            try {
              Arg arg = j.get<Arg>();
              return BoundCommand<Env>([f, arg = std::move(arg)](typename Env::LspContext& ctx,
                                                                 typename Env::IdeState& ide) {
                return std::variant<PluginError, Json>(f(ctx, ide, arg));
              });
            } catch (const nlohmann::json::exception& e) {
              return std::string(e.what());
            }
          }};
}

// A plugin's command line: sets up its subcommand and, once the command line
// is parsed, yields the command to run.
template <class Env> struct PluginCli {
  std::function<std::function<typename Env::IdeCommand()>(CLI::App& subcommand)> configure;
};

inline constexpr unsigned defaultPluginPriority = 1000;

template <class Env> struct PluginDescriptor {
  PluginId pluginId;
  unsigned pluginPriority = defaultPluginPriority;
  std::function<void(typename Env::Rules&)> pluginRules = [](typename Env::Rules&) {};
  std::vector<PluginCommand<Env>> pluginCommands;
  std::map<std::string, PluginRequestHandler<Env>> pluginHandlers;
  // By resolve method ("codeLens/resolve"). The items of this plugin's
  // answers to the method's request ("textDocument/codeLens") carry their
  // data wrapped with the plugin id and the document, and their resolve
  // requests come back to this plugin alone.
  std::map<std::string, PluginResolveHandler<Env>> pluginResolveHandlers;
  ConfigDescriptor pluginConfigDescriptor = defaultConfigDescriptor();
  std::map<std::string, PluginNotificationHandler<Env>> pluginNotificationHandlers;
  DynFlagsModifications<typename Env::DynFlags> pluginModifyDynflags;
  std::optional<PluginCli<Env>> pluginCli;
  std::vector<std::string> pluginFileType = defaultFileTypes();
};

template <class Env> PluginDescriptor<Env> defaultPluginDescriptor(PluginId id) {
  PluginDescriptor<Env> d;
  d.pluginId = std::move(id);
  return d;
}

// A handler's answer as an outcome: an outcome, an error or a tree, or
// either of the last two.
template <class R> Outcome toOutcome(R&& r) {
  if constexpr (std::is_same_v<std::decay_t<R>, std::variant<PluginError, Json>>)
    return std::visit([](auto&& x) -> Outcome { return std::forward<decltype(x)>(x); },
                      std::forward<R>(r));
  else
    return Outcome(std::forward<R>(r));
}

// A handler that answers one outcome per call.
template <class Env, class F>
std::map<std::string, PluginRequestHandler<Env>> mkPluginHandler(std::string method, F f) {
  return {{std::move(method), [f](typename Env::LspContext& ctx, const PluginId& id,
                                  typename Env::IdeState& ide, const Json& params) {
             std::vector<Outcome> out;
             out.push_back(toOutcome(f(ctx, id, ide, params)));
             return out;
           }}};
}

// A resolve handler whose data decodes into Data; a decoder's failure text
// is answered as invalid parameters. f(ctx, id, ide, item, uri, data).
template <class Env, class Data, class Decode, class F>
std::map<std::string, PluginResolveHandler<Env>> mkResolveHandler(std::string method, Decode decode,
                                                                  F f) {
  return {
      {std::move(method),
       [decode, f](typename Env::LspContext& ctx, const PluginId& id, typename Env::IdeState& ide,
                   const Json& item, const std::string& uri, const Json& data) -> Outcome {
         auto decoded = decode(data); // a variant of Data and a failure text
         if (auto* msg = std::get_if<std::string>(&decoded))
           return PluginError(PluginInvalidParams{*msg});
         return f(ctx, id, ide, item, uri, std::get<Data>(decoded));
       }}};
}

template <class Env, class F>
std::map<std::string, PluginNotificationHandler<Env>>
mkPluginNotificationHandler(std::string method, F f) {
  return {{std::move(method), PluginNotificationHandler<Env>(f)}};
}

// The installed plugins. The view lists them by descending priority, ties in
// the order they were added; an id added twice keeps its first descriptor.
template <class Env> class IdePlugins {
public:
  IdePlugins() = default;
  explicit IdePlugins(std::vector<PluginDescriptor<Env>> ds) {
    for (auto& d : ds)
      add(std::move(d));
  }

  const std::vector<PluginDescriptor<Env>>& ipMap() const { return plugins_; }

  // The union: this set's plugins, then those of `other` not already here.
  IdePlugins unite(const IdePlugins& other) const {
    IdePlugins out = *this;
    for (const auto& d : other.plugins_)
      out.add(d);
    return out;
  }

  PluginConfigDescriptors configDescriptors() const {
    PluginConfigDescriptors out;
    for (const auto& d : plugins_)
      out.emplace(d.pluginId, d.pluginConfigDescriptor);
    return out;
  }

private:
  void add(PluginDescriptor<Env> d) {
    for (const auto& e : plugins_)
      if (e.pluginId == d.pluginId) return;
    auto pos = std::find_if(plugins_.begin(), plugins_.end(),
                            [&](const auto& e) { return e.pluginPriority < d.pluginPriority; });
    plugins_.insert(pos, std::move(d));
  }

  std::vector<PluginDescriptor<Env>> plugins_;
};

// A plugin's configuration as derived from the client's.
template <class Env>
PluginConfig pluginConfigOf(const Config& config, const PluginDescriptor<Env>& d) {
  return configForPlugin(config, d.pluginId, d.pluginConfigDescriptor);
}

template <class Env>
bool pluginEnabled(const std::string& method, const Json& params, const PluginDescriptor<Env>& d,
                   const Config& config) {
  return pluginEnabledFor(method, params, pluginConfigOf(config, d), d.pluginFileType);
}

} // namespace vesk::plugin
