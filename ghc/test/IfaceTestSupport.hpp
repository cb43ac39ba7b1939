// Test support for the .hi reader and the type printer: the installed
// compiler's library interfaces, the compiled fixtures and a parser of
// `ghc --show-iface` output, the oracle these tests compare against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ghc {
enum class KnownKeyVersion : std::uint8_t;
}

namespace ghc::ifacetest {

// The installed ghc's numeric version ("9.0.2") and its known-key table;
// throws when there is no table for it.
const std::string& installedGhcVersion();
KnownKeyVersion installedKnownKeys();

// The `.hi` files of one installed package (e.g. "base"), sorted by path.
std::vector<std::filesystem::path> packageInterfaces(const std::string& package);

// Compiles the fixtures under test/data/iface with -haddock into a scratch
// directory (once per test run) and returns that directory.
const std::filesystem::path& fixtureInterfaces();

// Whitespace runs collapsed to one space, ends trimmed.
std::string collapse(const std::string& s);

// One declaration as `--show-iface` prints it.
struct OracleDecl {
  std::string fingerprint;
  std::string text;      // every line of the declaration, collapsed to one line
  std::string signature; // for values: `name :: type` (collapsed), else empty
};

struct Oracle {
  std::string module;
  std::string version;                       // the interface's ("9002", "9066")
  std::map<std::string, std::string> header; // "ABI hash" -> "c114...", "used TH splices" -> ...
  std::string moduleDeps, packageDeps, orphans, familyInstanceModules; // collapsed
  std::vector<std::string> usages;  // one collapsed block per usage
  std::string warnings;             // the "Warnings ..." block, collapsed
  std::vector<std::string> exports; // one entry per export item, as printed
  std::vector<OracleDecl> decls;
  std::vector<std::pair<std::string, std::string>> declDocs; // name as printed, doc text
  bool ok = false;
};

// A 9.6 doc comment as GHC prints it, with its comment markers ("-- | a",
// "{-| a -}"), one string per printed line, back to the text an interface
// keeps (" a").
std::string unpackDoc9066(std::vector<std::string> printed);

// Runs `ghc --show-iface` on the file, in `cwd` (one directory per concurrent
// caller), and parses what it prints.
Oracle showIface(const std::filesystem::path& hi, const std::filesystem::path& cwd);

} // namespace ghc::ifacetest
