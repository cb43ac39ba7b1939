// The entry of the system: the `Arguments` a host configures a run with, the
// command line (`commandP`), the entry's log type that every subsystem's log
// is wrapped into, and `defaultMain`, which prepares the process and runs
// the LSP server, the console check mode, an index command or a plugin's
// command.
#pragma once

#include "Ruvudizaraz/ODU/Core/Debouncer.hpp"
#include "Ruvudizaraz/ODU/Core/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/LSP/LanguageServer.hpp"
#include "Ruvudizaraz/ODU/Main/HeapStats.hpp"
#include "Ruvudizaraz/ODU/Plugin/VESK.hpp"
#include "Ruvudizaraz/ODU/Plugin/VESK/Tessel.hpp"
#include "Ruvudizaraz/ODU/Session/Log.hpp"
#include "Ruvudizaraz/ODU/Session/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"
#include "hiedb/CommandLine.hpp"

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Main {

using Plugin::IdePlugins;
using vesk::plugin::PluginId;

struct LogHeapStats {
  HeapStats::Log log;
};
struct LogLspStart {
  std::vector<PluginId> pluginIds;
};
struct LogLspStartDuration {
  double seconds;
};
struct LogShouldRunSubset {
  bool value;
};
struct LogSetInitialDynFlagsException {
  std::string exception;
};
struct LogService {
  Core::Service::Log log;
};
struct LogShake {
  Core::Shake::Log log;
};
struct LogTessel {
  Plugin::VESK::Tessel::Log log;
};
struct LogLanguageServer {
  LSP::LanguageServer::Log log;
};
struct LogSession {
  Session::Log log;
};
struct LogPluginVESK {
  Plugin::VESK::Log log;
};
struct LogRules {
  Core::Log log;
};
using Log = std::variant<LogHeapStats, LogLspStart, LogLspStartDuration, LogShouldRunSubset,
                         LogSetInitialDynFlagsException, LogService, LogShake, LogTessel,
                         LogLanguageServer, LogSession, LogPluginVESK, LogRules>;

pretty::Doc prettyLog(const Log& log);
std::string renderLog(const Log& log);
// The constructor-notation text form ("LogShouldRunSubset True").
std::string showLog(const Log& log, int precedence = 0);
using Recorder = vesk::plugin::Recorder<Log>;

// The run modes.
struct Check {
  std::vector<std::string> paths;
};
// An index-database command; its database path is replaced by the
// project's database location when it runs.
struct Db {
  hiedb::Options hieOptions;
  hiedb::Command hieCommand;
};
struct LSP {};
struct Custom {
  Core::Shake::IdeEnv::IdeCommand ideCommand;
};
using Command = std::variant<Check, Db, LSP, Custom>;

std::string showCommand(const Command& c);
bool isLSP(const Command& c);

// Adds the subcommands to `app`; once `app` has parsed, the returned
// function gives the command chosen.
std::function<Command()> commandP(const IdePlugins& plugins, CLI::App& app);

// Thread-safety: a plain value; its start-up actions run on defaultMain's thread.
struct Arguments {
  std::optional<std::string> argsProjectRoot;
  Command argCommand = LSP{};
  std::function<vesk::plugin::Logger()> argsLogger;
  vesk::graph::Rules argsRules;
  IdePlugins argsVeskPlugins;
  Plugin::Plugin<vesk::plugin::Config> argsTesselPlugin;
  std::function<Types::IdeOptions(const vesk::plugin::Config&,
                                  std::function<Types::IdeGhcSession(vesk::graph::Action&)>)>
      argsIdeOptions;
  Session::SessionLoadingOptions argsSessionLoadingOptions =
      Session::defaultSessionLoadingOptions();
  lsp::Options argsLspOptions;
  vesk::plugin::Config argsDefaultVeskConfig;
  std::function<std::string(const std::string&)> argsGetHieDbLoc;
  std::function<Core::Debouncer<lsp::NormalizedUri>()> argsDebouncer;
  std::function<int()> argsHandleIn;
  std::function<int()> argsHandleOut;
  std::optional<unsigned> argsThreads;
  std::function<Types::Monitoring()> argsMonitoring;
};

Arguments defaultArguments(Recorder recorder, vesk::plugin::Logger logger, IdePlugins plugins);
// The recorder without the records of a file's diagnostics changing for want
// of a client: the check mode logs each file's final diagnostics itself, so
// the host gives the arguments of a check this one.
Recorder withoutDiagnosticsChanges(Recorder recorder);
// defaultArguments with the testing plugins ("test" and "block-command")
// added after the others and the IDE options' testing switch on.
Arguments testing(Recorder recorder, vesk::plugin::Logger logger, IdePlugins plugins);

// The protocol's input: a close-on-exec duplicate of standard input, which
// is then pointed at /dev/null so that no child process reads the protocol.
int protocolInput();
// The output guard: a close-on-exec duplicate of standard output becomes the
// protocol's output; standard output then writes to the error stream, and
// one space is written there.
int outputGuard();

// max(1, threads or processors / 2).
unsigned lspThreadCount(std::optional<unsigned> threads, unsigned processors);

// Whether the check mode walks into a directory of this name.
bool directoryTest(const std::string& path);
// The files the check mode checks: files given as they are, directories
// walked for .hs/.lhs; an error text when a directory yields none.
std::variant<std::vector<std::string>, std::string>
findFilesToCheck(const std::vector<std::string>& paths);
// The check mode's exit status: the failed count, capped so it never wraps.
int checkExitStatus(std::size_t failed);

// Runs the chosen mode; returns the process's exit status.
int defaultMain(Recorder recorder, Arguments args);

} // namespace Ruvudizaraz::ODU::Main
