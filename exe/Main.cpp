// The host program: reads the command line with the system's parser and runs
// defaultMain with the default arguments. Log records go to the error stream.
#include "Ruvudizaraz/ODU/Main.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <malloc.h>
#include <optional>

namespace Main = Ruvudizaraz::ODU::Main;
using vesk::plugin::Priority;

int main(int argc, char** argv) {
  // A check runs a rule per module on a thread of its own, and glibc gives
  // each thread an arena of its own (up to eight per core): their freed
  // pages stay apart, and a warm check of a hundred modules peaked at
  // 2.5 times the resident memory of one held to eight arenas, no faster.
  // MALLOC_ARENA_MAX, when set, still decides.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 8);
  // TESSEL_LOG_LEVEL=debug shows every record; the default is Info.
  const char* level = std::getenv("TESSEL_LOG_LEVEL");
  Priority min = level && std::string(level) == "debug" ? Priority::Debug : Priority::Info;
  auto textLogger = vesk::plugin::Logger{[min](Priority p, const std::string& text) {
    if (p >= min) std::fputs(vesk::plugin::formatRecord(p, text).append("\n").c_str(), stderr);
  }};
  Main::Recorder recorder([min](const vesk::plugin::WithPriority<Main::Log>& r) {
    if (r.priority >= min)
      std::fputs(
          vesk::plugin::formatRecord(r.priority, Main::renderLog(r.payload)).append("\n").c_str(),
          stderr);
  });

  // TESSEL_TESTING adds the testing plugins (the end-to-end tests use them).
  Main::Arguments args = std::getenv("TESSEL_TESTING")
                             ? Main::testing(recorder, textLogger, {})
                             : Main::defaultArguments(recorder, textLogger, {});
  CLI::App app{"tessel: a language server for Haskell"};
  auto command = Main::commandP(args.argsVeskPlugins, app);
  std::optional<unsigned> threads;
  app.add_option("-j,--threads", threads,
                 "Worker threads of the LSP mode (default: half the processors, at least 1)");
  bool noGhcWorkers = false;
  app.add_flag("--no-ghc-workers", noGhcWorkers,
               "Compile every module with a ghc process of its own, not on warm GHC workers");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  Main::Command parsed = command();
  // A check logs each file's final diagnostics once, itself: the rules and
  // plugins it runs log without their changes along the way.
  if (std::holds_alternative<Main::Check>(parsed)) {
    Main::Recorder quiet = Main::withoutDiagnosticsChanges(recorder);
    args = std::getenv("TESSEL_TESTING") ? Main::testing(quiet, textLogger, {})
                                         : Main::defaultArguments(quiet, textLogger, {});
  }
  args.argCommand = std::move(parsed);
  args.argsThreads = threads;
  if (noGhcWorkers)
    args.argsIdeOptions = [base = args.argsIdeOptions](const vesk::plugin::Config& config,
                                                       auto session) {
      auto o = base(config, std::move(session));
      o.optGhcWorkers = false;
      return o;
    };
  // A failure that ends the run (no current directory, an unusable cache
  // directory) is reported, not left to abort the process.
  try {
    return Main::defaultMain(recorder, args);
  } catch (const std::exception& e) {
    std::fputs((std::string("tessel: ") + e.what() + "\n").c_str(), stderr);
    return 1;
  }
}
