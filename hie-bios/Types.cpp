// Text forms of the cradle values, in the record notation the logs use.
#include "hie-bios/Types.hpp"

#include <fmt/format.h>

namespace hiebios {

// Elements are joined by a bare comma with no space, so {"a", "b"} comes out as ["a","b"] and an
// empty vector as [].
std::string showStringList(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i)
    out += (i ? "," : "") + showString(xs[i]);
  return out + "]";
}

// The switch has no default label, so a compiler that checks enum switches can point out a missing
// enumerator. The return after it only serves values outside the enumerators.
std::string showActionName(ActionName name) {
  switch (name) {
  case ActionName::Stack:
    return "Stack";
  case ActionName::Cabal:
    return "Cabal";
  case ActionName::Bios:
    return "Bios";
  case ActionName::Default:
    return "Default";
  case ActionName::Multi:
    return "Multi";
  case ActionName::Direct:
    return "Direct";
  case ActionName::None:
    return "None";
  }
  return "None";
}

std::string showSeverity(Severity s) {
  switch (s) {
  case Severity::Debug:
    return "Debug";
  case Severity::Info:
    return "Info";
  case Severity::Warning:
    return "Warning";
  case Severity::Error:
    return "Error";
  }
  // Reached only by a value outside the enumerators; Info is also the default severity of a Log.
  return "Info";
}

// Doubled braces are fmt's escape for literal ones. Of the action only its name is printed, since
// the functions it holds have no text form.
std::string showCradle(const Cradle& c) {
  return fmt::format("Cradle {{cradleRootDir = {}, cradleOptsProg = CradleAction: {}}}",
                     showString(c.cradleRootDir), showActionName(c.cradleOptsProg.actionName));
}

// Exit code 0 prints ExitSuccess and 3 prints ExitFailure 3. A negative code is bracketed the way
// Haskell shows negative arguments, so -1 prints ExitFailure (-1).
std::string showCradleError(const CradleError& e) {
  return fmt::format(
      "CradleError {{cradleErrorDependencies = {}, cradleErrorExitCode = {}, "
      "cradleErrorStderr = {}}}",
      showStringList(e.cradleErrorDependencies),
      e.cradleErrorExitCode == 0
          ? std::string("ExitSuccess")
          : fmt::format("ExitFailure {}", e.cradleErrorExitCode < 0
                                              ? fmt::format("({})", e.cradleErrorExitCode)
                                              : std::to_string(e.cradleErrorExitCode)),
      showStringList(e.cradleErrorStderr));
}

std::string showComponentOptions(const ComponentOptions& o) {
  return fmt::format("ComponentOptions {{componentOptions = {}, componentRoot = {}, "
                     "componentDependencies = {}}}",
                     showStringList(o.componentOptions), showString(o.componentRoot),
                     showStringList(o.componentDependencies));
}

} // namespace hiebios
