// The index's own command line: the options record and the commands (init,
// index, name and type references and definitions, point queries on a `.hie`
// file, module and export listings, removal and collection), their text
// forms, a CLI11 configuration a host adds as a subcommand, and the runner
// that carries a command out.
#pragma once

#include "hiedb/PointQuery.hpp"
#include "hiedb/Result.hpp"
#include "pretty/Show.hpp"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace hiedb {

// The records below are plain values (thread-safety: share read-only).
struct Options {
  std::string database;
  bool trace = false;         // print every SQL statement to the error stream
  bool quiet = false;         // no progress messages
  bool colour = true;         // colour in the output
  std::optional<int> context; // source lines shown around each answer
  bool reindex = false;       // index files whose stored hash is current again
  bool keepMissing = false;   // keep rows of source files that are gone
  // The project's compiler ("9.6.6"): the files read are named with its
  // known keys, and a file of another compiler is refused, whichever comes
  // first. Unset (or unknown), the first file read decides.
  std::string ghcVersion;
};

struct Init {};
struct Index {
  std::vector<std::string> paths; // .hie files or directories searched for them
};
// A name, optionally qualified by its defining module and unit.
struct NameRefs {
  std::string name;
  std::optional<std::string> module;
  std::optional<std::string> unit;
};
struct TypeRefs {
  std::string name;
  std::optional<std::string> module;
  std::optional<std::string> unit;
};
struct NameDef {
  std::string name;
  std::optional<std::string> module;
  std::optional<std::string> unit;
};
struct TypeDef {
  std::string name;
  std::optional<std::string> module;
  std::optional<std::string> unit;
};
// A point (or a range, with `end`) of a `.hie` file.
struct PointRefs {
  std::string hieFile;
  Position start;
  std::optional<Position> end;
};
struct PointTypes {
  std::string hieFile;
  Position start;
  std::optional<Position> end;
};
struct PointDefs {
  std::string hieFile;
  Position start;
  std::optional<Position> end;
};
struct PointInfo {
  std::string hieFile;
  Position start;
  std::optional<Position> end;
};
struct LsMods {};
struct LsExports {
  std::string module;
};
struct Rm {
  std::vector<std::string> targets; // .hie paths, source paths or module names
};
struct Gc {};

using Command = std::variant<Init, Index, NameRefs, TypeRefs, NameDef, TypeDef, PointRefs,
                             PointTypes, PointDefs, PointInfo, LsMods, LsExports, Rm, Gc>;

// "Options {database = \"...\", trace = False, ...}".
std::string showOptions(const Options& o);
// The constructor and its fields: "Init", "Index [\"a\",\"b\"]", ...
std::string showCommand(const Command& c);
// A string as a quoted literal with escapes.
using pretty::showString;

// What the command line parsed; `command` is set once a command was parsed.
// Thread-safety: plain value.
struct ParsedCommandLine {
  Options options;
  std::optional<Command> command;
};

// Adds the index's options and commands to `app` (which the host may have made
// a subcommand). The answer is filled in when `app` parses; one command is
// required.
std::shared_ptr<const ParsedCommandLine>
configureCommandLine(CLI::App& app, const std::string& defaultDatabase, bool colourDefault);

// Carries out `command` on the database `options.database`. `libdir` is the
// compiler's library directory as the host found it; reading `.hie` files
// needs nothing from it. Answers go to `out`, progress and notes to `err`.
Status runCommand(const std::string& libdir, const Options& options, const Command& command,
                  std::ostream& out, std::ostream& err);

} // namespace hiedb
