// The cabal and stack cradles: the build tool is asked to start ghc's
// interactive mode with a wrapper of ours as the compiler; the wrapper hands
// version queries and builds to the real ghc and records the interactive
// call's directory and arguments, which become the component options.
#pragma once

#include "hie-bios/Config.hpp"
#include "hie-bios/Types.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace hiebios {

// Text of the wrapper program (a POSIX sh script). It reads the real ghc from
// HIE_BIOS_GHC and writes the recorded call, NUL-separated, to HIE_BIOS_OUTPUT.
std::string compilerWrapperScript();

// Arguments of the recorded interactive call turned into ghc flags: the mode
// flag, RTS options, verbosity and ghci scripts removed.
std::vector<std::string> interactiveCallFlags(const std::vector<std::string>& recorded);

CradleLoadResult<ComponentOptions> runCabalCradle(const LogAction& log, const std::string& root,
                                                  const CabalType& type, const std::string& file,
                                                  const std::vector<std::string>& extraDeps,
                                                  std::stop_token stop);

CradleLoadResult<ComponentOptions> runStackCradle(const LogAction& log, const std::string& root,
                                                  const StackType& type, const std::string& file,
                                                  const std::vector<std::string>& extraDeps,
                                                  std::stop_token stop);

// ghc run through stack, so the project's compiler answers.
CradleLoadResult<std::string> runStackGhc(const LogAction& log, const std::string& root,
                                          const StackType& type,
                                          const std::vector<std::string>& args,
                                          std::stop_token stop);

// The ghc a cabal project builds with: its "with-compiler" (cabal.project,
// then cabal.project.local), else "ghc" from PATH.
std::string cabalCompiler(const std::string& root, const std::optional<std::string>& projectFile);

// cabal's repl switches optimisation off ("-O0" before the component's own
// options), while its build compiles at the project's "optimization" (-O1
// unless the project says otherwise). Some of GHC's warnings depend on it
// (rules an inlining would shadow are seen only with interface unfoldings
// read), so a cabal component is given the optimisation its build uses.
std::string cabalOptimisationFlag(const std::string& root,
                                  const std::optional<std::string>& projectFile);
std::vector<std::string> asCabalBuilds(std::vector<std::string> replOptions,
                                       const std::string& optimisation);

// Files of a cabal project whose change invalidates its options, relative to `root`.
std::vector<std::string> cabalDependencies(const std::string& root, const std::string& componentDir,
                                           const std::optional<std::string>& projectFile);
std::vector<std::string> stackDependencies(const std::string& root, const std::string& componentDir,
                                           const std::optional<std::string>& stackYaml);

} // namespace hiebios
