// The values a cradle deals in: its log messages, the three-way answer of a
// cradle run, the component options it yields and the cradle itself (a root
// directory and the actions that run it).
#pragma once

#include "pretty/Show.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace hiebios {

enum class Severity { Debug, Info, Warning, Error };

// One message of the cradle library's own log.
struct Log {
  Severity severity = Severity::Info;
  std::string message;
};

// Where cradle runs report; called on the thread that runs the cradle.
using LogAction = std::function<void(const Log&)>;

// The options of the component that holds a file.
struct ComponentOptions {
  std::vector<std::string> componentOptions;      // ghc flags and targets, as the tool gave them
  std::string componentRoot;                      // directory the flags are relative to
  std::vector<std::string> componentDependencies; // absolute; their change invalidates the flags
};

struct CradleError {
  std::vector<std::string> cradleErrorDependencies; // absolute
  int cradleErrorExitCode = 1;                      // 0 is ExitSuccess
  std::vector<std::string> cradleErrorStderr;       // the error text, line by line
};

template <class T> struct CradleSuccess { T value; };
struct CradleFail {
  CradleError error;
};
struct CradleNone {};

// Success with a value, failure with an error, or none: the cradle declines the file.
template <class T> using CradleLoadResult = std::variant<CradleSuccess<T>, CradleFail, CradleNone>;

enum class ActionName { Stack, Cabal, Bios, Default, Multi, Direct, None };

// What a cradle does. Both operations are safe to call from any thread, but two
// runs of one cabal or stack cradle at once contend for the project's build
// directory, so callers serialise them.
struct CradleAction {
  ActionName actionName = ActionName::None;
  // Options for one file (an absolute path, or relative to the process's directory).
  std::function<CradleLoadResult<ComponentOptions>(const LogAction&, const std::string& file,
                                                   std::stop_token)>
      runCradle;
  // Runs the cradle's ghc with the given arguments and returns its standard output.
  std::function<CradleLoadResult<std::string>(const LogAction&, const std::vector<std::string>&,
                                              std::stop_token)>
      runGhcCmd;
  // The compiler runGhcCmd starts as it stands, given only the arguments, where it starts one so:
  // that program's --numeric-version and --print-libdir are runGhcCmd's answers to them, which a
  // caller that knows the program already need not ask again. Unset for tools that pick it.
  std::function<std::optional<std::string>()> directGhc;
};

struct Cradle {
  std::string cradleRootDir; // absolute
  CradleAction cradleOptsProg;
  std::string description; // the configuration it was made from, for logs
};

std::string showActionName(ActionName name);
std::string showSeverity(Severity s);
// Haskell-style text forms, used in log messages.
std::string showCradle(const Cradle& c);
std::string showCradleError(const CradleError& e);
std::string showComponentOptions(const ComponentOptions& o);
using pretty::showString; // a quoted string literal
std::string showStringList(const std::vector<std::string>& xs);

} // namespace hiebios
