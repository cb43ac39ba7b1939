// hie.yaml parsing with yaml-cpp. yaml-cpp reports with exceptions; they are
// caught here and turned into errors that point at the offending node.
#include "hie-bios/Config.hpp"

#include "hie-bios/Types.hpp"

#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <yaml-cpp/yaml.h>

namespace hiebios {
namespace {

// Thrown inside this file only, to unwind out of the nested readers.
struct Bad {
  // The finished error text, position included; parseCradleConfig copies it unchanged into a
  // ConfigError.
  std::string message;
};

// yaml-cpp's operator[] on a missing key gives a node that throws when looked
// at; look keys up by walking the map instead.
std::optional<YAML::Node> child(const YAML::Node& map, const char* key) {
  // A node that is not a map is treated like a missing key, so callers that must tell the two
  // apart test IsMap first. If a key occurs twice, the first one is returned. A key written
  // without a value is still found: the result then holds a null node, not nullopt.
  if (!map.IsMap()) return std::nullopt;
  for (const auto& kv : map)
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
  return std::nullopt;
}

// Reads one document; stateless apart from the name, so safe to share.
class Reader {
public:
  explicit Reader(std::string origin) : origin_(std::move(origin)) {}

  [[noreturn]] void fail(const YAML::Node& at, const std::string& what) const {
    auto m = at.Mark();
    if (m.is_null()) throw Bad{fmt::format("{}: {}", origin_, what)};
    throw Bad{fmt::format("{}:{}:{}: {}", origin_, m.line + 1, m.column + 1, what)};
  }

  // No conversion takes place: a plain 8 or true is a scalar too and comes back as its text.
  // Lists, maps and null nodes are refused.
  std::string string(const YAML::Node& n, const std::string& what) const {
    if (!n.IsScalar()) fail(n, what + " must be a string");
    return n.Scalar();
  }

  // A missing node and a null one both give an empty list, so a key with nothing after it is
  // allowed. A null inside the list is not: string() rejects that entry and points at it.
  std::vector<std::string> strings(const std::optional<YAML::Node>& node,
                                   const std::string& what) const {
    if (!node || node->IsNull()) return {};
    const YAML::Node& n = *node;
    if (!n.IsSequence()) fail(n, what + " must be a list of strings");
    std::vector<std::string> out;
    for (const auto& x : n)
      out.push_back(string(x, "each entry of " + what));
    return out;
  }

  // Expects a map, which callers have checked beforehand. It turns a misspelt key into an error at
  // that key, listing the accepted ones, instead of letting the setting be silently ignored. A new
  // key must be added to the list passed here as well as read by its reader.
  void onlyKeys(const YAML::Node& map, std::initializer_list<const char*> keys,
                const std::string& where) const {
    for (const auto& kv : map) {
      auto key = string(kv.first, "a key of " + where);
      bool known = false;
      for (auto k : keys)
        known = known || key == k;
      if (!known) {
        std::string list;
        for (auto k : keys)
          list += (list.empty() ? "" : ", ") + std::string(k);
        fail(kv.first,
             fmt::format("unknown key '{}' in {}; expected one of: {}", key, where, list));
      }
    }
  }

  // An absent key and a key without a value both mean "not set". A quoted empty string is a
  // scalar, so it counts as set and is returned as it is.
  std::optional<std::string> optString(const YAML::Node& map, const char* key,
                                       const std::string& where) const {
    auto n = child(map, key);
    if (!n || n->IsNull()) return std::nullopt;
    return string(*n, fmt::format("'{}' of {}", key, where));
  }

  // Also called by multi() for each nested 'config', so an inner configuration obeys the same
  // rules as the whole file: a map, a required 'cradle' and optional 'dependencies'.
  CradleConfig config(const YAML::Node& root) const {
    if (!root.IsMap()) fail(root, "expected a mapping with the key 'cradle'");
    onlyKeys(root, {"cradle", "dependencies"}, "the configuration");
    auto cradle = child(root, "cradle");
    if (!cradle) fail(root, "missing key 'cradle'");
    CradleConfig c;
    c.cradleDependencies = strings(child(root, "dependencies"), "'dependencies'");
    c.cradleTree = tree(*cradle);
    return c;
  }

  CradleTree tree(const YAML::Node& n) const {
    if (!n.IsMap() || n.size() != 1)
      fail(n, "'cradle' must be a mapping with exactly one key: cabal, stack, bios, direct, "
              "none, multi or default");
    // The size test above guarantees that there is a first entry to read. kv is a local copy, so
    // the reference to its second half stays valid while the chosen reader runs.
    auto kv = *n.begin();
    auto kind = string(kv.first, "the cradle kind");
    const YAML::Node& body = kv.second;
    if (kind == "cabal") return cabal(body);
    if (kind == "stack") return stack(body);
    if (kind == "bios") return bios(body);
    if (kind == "direct") return direct(body);
    // The value after none and default is not examined, so both "none:" and "none: {}" are
    // accepted.
    if (kind == "none") return tree::None{};
    if (kind == "default") return tree::Default{};
    if (kind == "multi") return multi(body);
    fail(kv.first, fmt::format("unknown cradle kind '{}'; expected one of: cabal, stack, bios, "
                               "direct, none, multi, default",
                               kind));
  }

  // Reads a list of components for cabal and stack alike; `one` turns each entry's map into the
  // tool's own type. Only 'path' is required, since the component key is read with optString. The
  // result keeps the order of the file, which later decides between entries with equally long
  // prefixes.
  template <class T, class One>
  std::vector<PathEntry<T>> components(const YAML::Node& n, const char* componentKey,
                                       const std::string& where, One one) const {
    if (!n.IsSequence()) fail(n, "the components of " + where + " must be a list");
    std::vector<PathEntry<T>> out;
    for (const auto& e : n) {
      if (!e.IsMap()) fail(e, "each component of " + where + " must be a mapping with 'path'");
      onlyKeys(e, {"path", componentKey}, "a component of " + where);
      auto path = child(e, "path");
      if (!path) fail(e, "a component of " + where + " needs a 'path'");
      out.push_back({string(*path, "'path'"), one(e)});
    }
    return out;
  }

  // Accepts three shapes: nothing (all defaults), a list of components, or a map. A bare list has
  // nowhere to name a project file, so its defaults stay empty.
  CradleTree cabal(const YAML::Node& n) const {
    auto one = [&](const YAML::Node& m) {
      CabalType t;
      t.component = optString(m, "component", "a cabal component");
      return t;
    };
    if (n.IsNull()) return tree::Cabal{};
    if (n.IsSequence())
      return tree::CabalMulti{{}, components<CabalType>(n, "component", "the cabal cradle", one)};
    if (!n.IsMap()) fail(n, "the cabal cradle must be empty, a mapping or a list of components");
    onlyKeys(n, {"component", "cabalProject", "components"}, "the cabal cradle");
    CabalType t;
    t.component = optString(n, "component", "the cabal cradle");
    t.projectFile = optString(n, "cabalProject", "the cabal cradle");
    if (auto comps = child(n, "components")) {
      // Because of this check the defaults of a CabalMulti hold at most a project file, never a
      // component. The entries hold only a component; toolMulti in Cradle.cpp gives them the
      // project file when it builds the branches.
      if (t.component) fail(n, "the cabal cradle cannot have both 'component' and 'components'");
      return tree::CabalMulti{t,
                              components<CabalType>(*comps, "component", "the cabal cradle", one)};
    }
    return tree::Cabal{t};
  }

  // Follows the same three shapes as cabal(), with 'stackYaml' in the place of 'cabalProject'.
  // Keep the two in step when one of them changes.
  CradleTree stack(const YAML::Node& n) const {
    auto one = [&](const YAML::Node& m) {
      StackType t;
      t.component = optString(m, "component", "a stack component");
      return t;
    };
    if (n.IsNull()) return tree::Stack{};
    if (n.IsSequence())
      return tree::StackMulti{{}, components<StackType>(n, "component", "the stack cradle", one)};
    if (!n.IsMap()) fail(n, "the stack cradle must be empty, a mapping or a list of components");
    onlyKeys(n, {"component", "stackYaml", "components"}, "the stack cradle");
    StackType t;
    t.component = optString(n, "component", "the stack cradle");
    t.stackYaml = optString(n, "stackYaml", "the stack cradle");
    if (auto comps = child(n, "components")) {
      if (t.component) fail(n, "the stack cradle cannot have both 'component' and 'components'");
      return tree::StackMulti{t,
                              components<StackType>(*comps, "component", "the stack cradle", one)};
    }
    return tree::Stack{t};
  }

  CradleTree bios(const YAML::Node& n) const {
    if (!n.IsMap()) fail(n, "the bios cradle needs 'program' or 'shell'");
    onlyKeys(n, {"program", "shell", "dependency-program", "dependency-shell", "with-ghc"},
             "the bios cradle");
    // Reads one program/shell pair, of which at most one may be given. With `required` set it
    // either returns a value or throws, which is what makes the unchecked dereference of the first
    // call below valid.
    auto callable = [&](const char* programKey, const char* shellKey,
                        bool required) -> std::optional<Callable> {
      auto p = optString(n, programKey, "the bios cradle");
      auto s = optString(n, shellKey, "the bios cradle");
      if (p && s)
        fail(n,
             fmt::format("the bios cradle cannot have both '{}' and '{}'", programKey, shellKey));
      if (p) return Program{*p};
      if (s) return Command{*s};
      if (required) fail(n, "the bios cradle needs 'program' or 'shell'");
      return std::nullopt;
    };
    tree::Bios b{*callable("program", "shell", true),
                 callable("dependency-program", "dependency-shell", false),
                 optString(n, "with-ghc", "the bios cradle")};
    return b;
  }

  CradleTree direct(const YAML::Node& n) const {
    if (!n.IsMap()) fail(n, "the direct cradle needs 'arguments'");
    onlyKeys(n, {"arguments"}, "the direct cradle");
    auto args = child(n, "arguments");
    // A missing key is an error, but "arguments:" with no value passes and gives an empty list,
    // because strings() accepts null.
    if (!args) fail(n, "the direct cradle needs 'arguments'");
    return tree::Direct{strings(args, "'arguments'")};
  }

  CradleTree multi(const YAML::Node& n) const {
    if (!n.IsSequence()) fail(n, "the multi cradle must be a list of 'path' and 'config'");
    tree::Multi m;
    for (const auto& e : n) {
      if (!e.IsMap()) fail(e, "each entry of the multi cradle needs 'path' and 'config'");
      onlyKeys(e, {"path", "config"}, "an entry of the multi cradle");
      auto path = child(e, "path"), conf = child(e, "config");
      if (!path || !conf) fail(e, "each entry of the multi cradle needs 'path' and 'config'");
      // config() calls tree(), which may call multi() again, so multi cradles can nest. The shared
      // pointer lets MultiEntry refer to CradleConfig, which in turn contains it, and lets copies
      // of the tree share the inner configurations.
      m.entries.push_back(
          {string(*path, "'path'"), std::make_shared<const CradleConfig>(config(*conf))});
    }
    return m;
  }

private:
  std::string origin_;
};

std::string showOptional(const std::optional<std::string>& s) {
  return s ? "Just " + showString(*s) : "Nothing";
}

std::string showCallable(const Callable& c) {
  if (auto p = std::get_if<Program>(&c)) return "Program " + showString(p->path);
  return "Command " + showString(std::get<Command>(c).shell);
}

} // namespace

ConfigResult parseCradleConfig(const std::string& text, const std::string& origin) {
  try {
    YAML::Node root = YAML::Load(text);
    // Caught before the Reader runs, so that empty text gets a message of its own rather than the
    // one about a missing mapping.
    if (!root.IsDefined() || root.IsNull())
      return ConfigError{origin + ": the file is empty; expected a mapping with the key 'cradle'"};
    return Reader(origin).config(root);
  } catch (const Bad& b) {
    return ConfigError{b.message};
  } catch (const YAML::Exception& e) {
    // Syntax errors found by YAML::Load arrive here rather than as Bad. They are given the same
    // layout and the same one-based positions as Reader::fail.
    if (e.mark.is_null()) return ConfigError{fmt::format("{}: {}", origin, e.msg)};
    return ConfigError{
        fmt::format("{}:{}:{}: {}", origin, e.mark.line + 1, e.mark.column + 1, e.msg)};
  }
}

ConfigResult readCradleConfig(const std::string& yamlPath) {
  std::ifstream in(yamlPath, std::ios::binary);
  if (!in) return ConfigError{yamlPath + ": cannot read the file"};
  std::ostringstream text;
  text << in.rdbuf();
  return parseCradleConfig(text.str(), yamlPath);
}

// Doubled braces are fmt's escape for literal ones, so a type without a component is shown as
// "Cabal {component = Nothing}". The project file is not part of the text.
std::string showCabalType(const CabalType& t) {
  return fmt::format("Cabal {{component = {}}}", showOptional(t.component));
}

std::string showStackType(const StackType& t) {
  return fmt::format("Stack {{component = {}}}", showOptional(t.component));
}

// Show needs an overload for each alternative of CradleTree, or std::visit does not compile; a new
// cradle kind must be added here too. Multi entries call showCradleTree again, so nested trees are
// written out in full, though without their dependencies.
std::string showCradleTree(const CradleTree& t) {
  struct Show {
    std::string operator()(const tree::Cabal& c) const { return showCabalType(c.type); }
    std::string operator()(const tree::CabalMulti& c) const {
      std::string out = "CabalMulti [";
      for (size_t i = 0; i < c.entries.size(); ++i)
        out += fmt::format("{}({},{})", i ? "," : "", showString(c.entries[i].path),
                           showCabalType(c.entries[i].value));
      return out + "]";
    }
    std::string operator()(const tree::Stack& c) const { return showStackType(c.type); }
    std::string operator()(const tree::StackMulti& c) const {
      std::string out = "StackMulti [";
      for (size_t i = 0; i < c.entries.size(); ++i)
        out += fmt::format("{}({},{})", i ? "," : "", showString(c.entries[i].path),
                           showStackType(c.entries[i].value));
      return out + "]";
    }
    std::string operator()(const tree::Bios& b) const {
      return fmt::format("Bios {{call = {}, depsCall = {}, ghcPath = {}}}", showCallable(b.call),
                         b.depsCall ? "Just (" + showCallable(*b.depsCall) + ")" : "Nothing",
                         showOptional(b.ghcPath));
    }
    std::string operator()(const tree::Direct& d) const {
      return "Direct {arguments = " + showStringList(d.arguments) + "}";
    }
    std::string operator()(const tree::None&) const { return "None"; }
    std::string operator()(const tree::Multi& m) const {
      std::string out = "Multi [";
      for (size_t i = 0; i < m.entries.size(); ++i)
        out += fmt::format("{}({},{})", i ? "," : "", showString(m.entries[i].path),
                           showCradleTree(m.entries[i].config->cradleTree));
      return out + "]";
    }
    std::string operator()(const tree::Default&) const { return "Default"; }
  };
  return std::visit(Show{}, t);
}

} // namespace hiebios
