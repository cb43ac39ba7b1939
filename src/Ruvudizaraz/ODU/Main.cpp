// Start-up, the run modes and the check mode.
#include "Ruvudizaraz/ODU/Main.hpp"

#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/MainRule.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Session.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "Ruvudizaraz/ODU/LSP/Client.hpp"
#include "Ruvudizaraz/ODU/Monitoring/OpenTelemetry.hpp"
#include "Ruvudizaraz/ODU/Plugin/Test.hpp"
#include "Ruvudizaraz/ODU/Session/CacheDirs.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"
#include "Ruvudizaraz/ODU/Session/LoadSession.hpp"
#include "Ruvudizaraz/ODU/Session/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "hie-bios/Cradle.hpp"
#include "hie-bios/Process.hpp"
#include "hie-bios/Run.hpp"
#include "pretty/Show.hpp"
#include "process/LiveGroups.hpp"
#include "vesk-plugin-api/CommandId.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <thread>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Main {

namespace fs = std::filesystem;
namespace LS = Ruvudizaraz::ODU::LSP::LanguageServer;
using vesk::plugin::logWith;
using vesk::plugin::Priority;

namespace {
// Starts the program and runs the mode its command selects: language server, check, index command
// or plugin command. A host takes Arguments from defaultArguments or testing, and defaultMain
// turns them into the Prepared that the modes share. Caches are chosen before the handles are
// opened, and the plugins' rules are merged before a mode starts. The check and plugin modes build
// a client-less IDE state inside an open index database; the server builds its state when the
// client initializes. Component logs are wrapped into one Log type, which prettyLog words for
// people and showLog writes in constructor form.
template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
// Deduces the bases from the lambdas given in braces, whose types cannot be written out by hand.
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;

pretty::Doc idList(const std::vector<PluginId>& ids) {
  std::vector<std::string> xs;
  for (const auto& i : ids)
    xs.push_back(i.text);
  std::string out = "[";
  // The separator goes before each element but the first: ids a and b give "[a, b]", and an empty
  // list gives "[]".
  for (std::size_t k = 0; k < xs.size(); ++k)
    out += (k ? ", " : "") + xs[k];
  return pretty::text(out + "]");
}

// Picks the unit by size and prints two decimals: 0.0005 gives "500.00us", 0.25 gives "250.00ms"
// and 3 gives "3.00s". The unit is chosen before rounding, so 0.999999 shows as "1000.00ms".
std::string humanDuration(double s) {
  char buf[64];
  if (s < 1e-3)
    std::snprintf(buf, sizeof buf, "%.2fus", s * 1e6);
  else if (s < 1)
    std::snprintf(buf, sizeof buf, "%.2fms", s * 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.2fs", s);
  return buf;
}
} // namespace

// Events of this level are worded here, and those of a component are passed to that component's
// own prettyLog. The visitor has no catch-all case, so a new alternative of Log needs a case both
// here and in showLog before the code compiles.
pretty::Doc prettyLog(const Log& log) {
  using namespace pretty;
  return std::visit(
      Overload{
          [](const LogHeapStats& l) { return text(HeapStats::prettyLog(l.log)); },
          [](const LogLspStart& l) {
            return text("Starting LSP server...") +
                   nest(2, hardline() +
                               text("If you are seeing this in a terminal, you probably should "
                                    "have run WITHOUT the --lsp option!") +
                               hardline() + text("PluginIds: ") + idList(l.pluginIds));
          },
          [](const LogLspStartDuration& l) {
            return text("Started LSP server in " + humanDuration(l.seconds));
          },
          [](const LogShouldRunSubset& l) {
            return text(std::string("shouldRunSubset: ") + (l.value ? "True" : "False"));
          },
          [](const LogSetInitialDynFlagsException& l) {
            return text("setInitialDynFlags: " + l.exception);
          },
          [](const LogService& l) { return Core::Service::prettyLog(l.log); },
          [](const LogShake& l) { return Core::Shake::prettyLog(l.log); },
          [](const LogTessel& l) { return Plugin::VESK::Tessel::prettyLog(l.log); },
          [](const LogLanguageServer& l) { return LS::prettyLog(l.log); },
          [](const LogSession& l) { return Session::prettyLog(l.log); },
          [](const LogPluginVESK& l) { return Plugin::VESK::prettyLog(l.log); },
          [](const LogRules& l) { return Core::prettyLog(l.log); },
      },
      log);
}

std::string renderLog(const Log& log) {
  return pretty::renderPlain(prettyLog(log));
}

namespace {

// A double as Haskell shows it: "0.5", "12.0", "1.0e-2", "1.5e7".
std::string showDouble(double d) {
  std::string s = fmt::format("{}", d);
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  // Haskell always shows a decimal point, which the shortest form may lack: "12" becomes "12.0".
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  // Plain notation is kept only for zero and for 0.1 <= |d| < 1e7; where fmt stayed plain outside
  // that range, the number is formatted again. 15000000 gives "1.500000e+07", the mantissa loses
  // its trailing zeros down to "1.5", and the result is "1.5e7".
  if (e == std::string::npos && (std::abs(d) >= 1e7 || (d != 0 && std::abs(d) < 0.1))) {
    // Shown in scientific form by Haskell, not by fmt's shortest form.
    s = fmt::format("{:e}", d);
    e = s.find('e');
    mantissa = s.substr(0, e);
    while (mantissa.size() > 3 && mantissa.back() == '0')
      mantissa.pop_back();
  }
  if (e == std::string::npos) return mantissa;
  // std::stoi drops a plus sign and leading zeros, so the "-05" of "1e-05" becomes -5 and the
  // number is shown as "1.0e-5".
  int exponent = std::stoi(s.substr(e + 1));
  return mantissa + "e" + std::to_string(exponent);
}

} // namespace

// `precedence` tells how tightly the surrounding text binds. Nested logs that accept one are shown
// at 11, the level of a constructor's argument in Haskell, so that they can add their own
// parentheses.
std::string showLog(const Log& log, int precedence) {
  using pretty::showConstructor;
  // For logs whose showLog takes no precedence, a space is the sign of a constructor with
  // arguments: "A 1" is put in parentheses and "A" is left alone.
  auto inner = [](const std::string& shown) {
    return pretty::showParen(shown.find(' ') != std::string::npos, shown);
  };
  auto ctor = [&](std::string_view name, std::string arg) {
    return showConstructor(name, {std::move(arg)}, precedence);
  };
  return std::visit(
      Overload{
          [&](const LogHeapStats& l) {
            return ctor("LogHeapStats", inner(HeapStats::showLog(l.log)));
          },
          [&](const LogLspStart& l) {
            std::string ids = "[";
            for (std::size_t i = 0; i < l.pluginIds.size(); ++i)
              ids += (i ? "," : "") + vesk::plugin::showPluginId(l.pluginIds[i]);
            return ctor("LogLspStart", ids + "]");
          },
          [&](const LogLspStartDuration& l) {
            std::string d = showDouble(l.seconds);
            // Haskell puts a negative number in argument position in parentheses: -0.5 becomes
            // "(-0.5)".
            return ctor("LogLspStartDuration", l.seconds < 0 ? "(" + d + ")" : d);
          },
          [&](const LogShouldRunSubset& l) {
            return ctor("LogShouldRunSubset", l.value ? "True" : "False");
          },
          [&](const LogSetInitialDynFlagsException& l) {
            return ctor("LogSetInitialDynFlagsException", pretty::showString(l.exception));
          },
          [&](const LogService& l) {
            return ctor("LogService", Core::Service::showLog(l.log, 11));
          },
          [&](const LogShake& l) { return ctor("LogShake", Core::Shake::showLog(l.log, 11)); },
          [&](const LogTessel& l) {
            return ctor("LogTessel", Plugin::VESK::Tessel::showLog(l.log, 11));
          },
          [&](const LogLanguageServer& l) {
            return ctor("LogLanguageServer", ODU::LSP::LanguageServer::showLog(l.log, 11));
          },
          [&](const LogSession& l) { return ctor("LogSession", Session::showLog(l.log, 11)); },
          [&](const LogPluginVESK& l) {
            return ctor("LogPluginVESK", Plugin::VESK::showLog(l.log, 11));
          },
          [&](const LogRules& l) { return ctor("LogRules", inner(Core::showLog(l.log))); },
      },
      log);
}

// A custom command holds a function, which has no text form, so a fixed placeholder stands for it.
std::string showCommand(const Command& c) {
  return std::visit(
      Overload{
          [](const Check& x) {
            std::vector<std::string> quoted;
            for (const auto& p : x.paths)
              quoted.push_back(pretty::showString(p));
            return "Check " + pretty::showList(quoted);
          },
          [](const Db& x) {
            return "Db {hieOptions = " + hiedb::showOptions(x.hieOptions) +
                   ", hieCommand = " + hiedb::showCommand(x.hieCommand) + "}";
          },
          [](const LSP&) { return std::string("LSP"); },
          [](const Custom&) { return std::string("Custom {ideCommand = <ide command>}"); },
      },
      c);
}

bool isLSP(const Command& c) {
  return std::holds_alternative<LSP>(c);
}

// Registers the subcommands on `app` and returns a function that reads the outcome, to be called
// after `app` has parsed. The option for the check paths writes straight into the shared State,
// and the returned function is what keeps that State alive, so it must be held until parsing is
// over.
std::function<Command()> commandP(const IdePlugins& plugins, CLI::App& app) {
  struct State {
    std::vector<std::string> checkPaths;
    std::shared_ptr<const hiedb::ParsedCommandLine> db;
    std::vector<std::pair<CLI::App*, std::function<Core::Shake::IdeEnv::IdeCommand()>>> custom;
    CLI::App* typecheck = nullptr;
    CLI::App* hiedb = nullptr;
    CLI::App* lsp = nullptr;
  };
  auto st = std::make_shared<State>();
  // At most one subcommand is accepted; with none given, the returned function falls through to
  // LSP.
  app.require_subcommand(0, 1);
  st->typecheck = app.add_subcommand("typecheck", "Used as a test bed to check your IDE will work");
  st->typecheck->add_option("FILES/DIRS...", st->checkPaths)->type_name("FILES/DIRS...");
  st->typecheck->positionals_at_end(false);
  st->hiedb = app.add_subcommand("hiedb", "Query .hie files");
  st->db = hiedb::configureCommandLine(*st->hiedb, "", true);
  st->lsp = app.add_subcommand("lsp", "Start talking to an LSP client");
  for (const auto& d : plugins.ipMap()) {
    if (!d.pluginCli) continue;
    CLI::App* sub = app.add_subcommand(d.pluginId.text, "");
    // configure adds the plugin's options now and yields the function that makes its command; that
    // function is called only if this subcommand was the one parsed.
    st->custom.emplace_back(sub, d.pluginCli->configure(*sub));
  }
  return [st]() -> Command {
    if (st->typecheck->parsed()) return Check{st->checkPaths};
    if (st->hiedb->parsed() && st->db->command) return Db{st->db->options, *st->db->command};
    for (auto& [sub, f] : st->custom)
      if (sub->parsed()) return Custom{f()};
    return LSP{};
  };
}

// Moves the protocol input off descriptor 0 and returns its new number. Anything else that reads
// standard input then meets an empty /dev/null and cannot swallow client messages. The copy is
// close-on-exec, so programs started later do not receive it. If no copy can be made, descriptor 0
// is returned as it was.
int protocolInput() {
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return STDIN_FILENO;
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    // dup2 leaves close-on-exec off on its target, so started programs do inherit the /dev/null
    // input.
    dup2(null, STDIN_FILENO);
    close(null);
  }
  return fd;
}

// The counterpart of protocolInput for output: the real standard output survives as the returned
// descriptor, and whatever else is printed to stdout goes to stderr, where it cannot break into
// the message stream. If no copy can be made, nothing is redirected.
int outputGuard() {
  // Text buffered so far belongs to the old output; flushed after the redirection it would land on
  // stderr instead.
  std::fflush(stdout);
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return STDOUT_FILENO;
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Printed after the redirection, so this character goes to stderr and not into the protocol.
  std::fputs(" ", stdout);
  std::fflush(stdout);
  return fd;
}

// A given count wins over half the processors, and the result is at least one. 8 processors give
// 4; a single one gives 1 / 2 = 0, raised to 1; an explicit 0 is raised to 1 as well.
unsigned lspThreadCount(std::optional<unsigned> threads, unsigned processors) {
  unsigned n = threads ? *threads : processors / 2;
  return std::max(1u, n);
}

// Tells whether a directory may be walked: hidden ones and the build outputs dist and
// dist-newstyle may not. Only the last component counts, so "a/dist" is refused while "dist/a"
// passes when asked about directly.
bool directoryTest(const std::string& path) {
  // Must come before the test for a leading dot, which would refuse the current directory.
  if (path == ".") return true;
  std::string name = fs::path(path).filename().string();
  // A trailing slash leaves an empty file name: for "src/" the parent path is "src", whose name is
  // tested instead.
  if (name.empty()) name = fs::path(path).parent_path().filename().string();
  if (!name.empty() && name[0] == '.') return false;
  return name != "dist" && name != "dist-newstyle";
}

// Expands the given paths into a list of distinct source files, or gives an error text as the
// second alternative. One path that yields nothing fails the whole call, so a returned list is
// never empty. Files come in the order of the arguments, and within a directory its own files come
// before those of its subdirectories.
std::variant<std::vector<std::string>, std::string>
findFilesToCheck(const std::vector<std::string>& given) {
  std::vector<std::string> paths = given.empty() ? std::vector<std::string>{"."} : given;
  std::vector<std::string> found;
  for (const auto& p : paths) {
    std::error_code ec;
    // A file named outright is taken whatever its extension. A path that does not exist goes on to
    // the directory branch and ends in an error text there.
    if (fs::exists(p, ec) && !fs::is_directory(p, ec)) {
      found.push_back(p);
      continue;
    }
    std::vector<std::string> files;
    // A directory the test refuses is not walked even when it is named outright; its file list
    // stays empty, which gives the error after the walk.
    if (directoryTest(p)) {
      std::vector<fs::path> stack{fs::path(p)};
      // Each directory is walked once, by (device, inode): symbolic links to
      // "." or ".." would otherwise make the walk endless.
      std::set<std::pair<dev_t, ino_t>> walked;
      while (!stack.empty()) {
        fs::path dir = stack.back();
        stack.pop_back();
        struct stat st {};
        // A failed stat does not count as already walked: the directory is still opened, so that
        // the error is reported from there.
        if (::stat(dir.c_str(), &st) == 0 && !walked.insert({st.st_dev, st.st_ino}).second)
          continue;
        fs::directory_iterator it(dir, ec), end;
        if (ec) return "Couldn't list directory " + dir.string() + ": " + ec.message();
        std::vector<fs::path> entries;
        for (; it != end; it.increment(ec))
          entries.push_back(it->path());
        // The iterator's order is unspecified; sorting makes the list the same from run to run.
        std::sort(entries.begin(), entries.end());
        std::vector<fs::path> subdirs;
        for (const auto& e : entries) {
          if (fs::is_directory(e, ec)) {
            if (directoryTest(e.string())) subdirs.push_back(e);
          } else if (e.extension() == ".hs" || e.extension() == ".lhs") {
            files.push_back(e.string());
          }
        }
        // Pushed in reverse because the stack hands out the last entry first: subdirectories a and
        // b are pushed as b, a and walked as a, b.
        for (auto s = subdirs.rbegin(); s != subdirs.rend(); ++s)
          stack.push_back(*s);
      }
    }
    if (files.empty()) return "Couldn't find any .hs/.lhs files inside directory: " + p;
    found.insert(found.end(), files.begin(), files.end());
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& f : found) {
    std::error_code ec;
    std::string c = fs::weakly_canonical(fs::absolute(f), ec).string();
    // Compared in canonical form, so that "src" and "src/A.hs" given together list that file once;
    // the first occurrence keeps its place.
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

// Only the low eight bits of an exit status reach the parent process, so 256 failures would read
// as 0, a success. The cap at 255 keeps any number of failures a failure.
int checkExitStatus(std::size_t failed) {
  return static_cast<int>(std::min<std::size_t>(failed, 255));
}

namespace {

// A change of a file's diagnostics logged for want of a client.
bool isDiagnosticsChange(const Log& log) {
  // Such a change can arrive in three wrappings: as a shake log, as a shake log inside a service
  // log, or from the rules, where only its text is left to compare.
  const Core::Shake::Log* shake = nullptr;
  if (const auto* s = std::get_if<LogService>(&log))
    if (const auto* inner = std::get_if<Core::Service::LogShake>(&s->log)) shake = &inner->log;
  if (const auto* s = std::get_if<LogShake>(&log)) shake = &s->log;
  // The rules publish through the recorder they were made with, which
  // carries the message in its shown form (constructor name first).
  if (const auto* s = std::get_if<LogRules>(&log))
    if (const auto* inner = std::get_if<Core::LogShake>(&s->log))
      return inner->shown.starts_with("LogDiagsDiffButNoLspEnv");
  return shake && std::holds_alternative<Core::Shake::LogDiagsDiffButNoLspEnv>(*shake);
}

} // namespace

// Passes other events on unchanged. checkMode gives the filtered recorder to its IDE state and
// then logs the final diagnostics once through the unfiltered one.
Recorder withoutDiagnosticsChanges(Recorder recorder) {
  return vesk::plugin::cfilter(
      [](const vesk::plugin::WithPriority<Log>& r) { return !isDiagnosticsChange(r.payload); },
      std::move(recorder));
}

// The settings a host starts from and may change before it calls defaultMain. The handles, the
// debouncer and the monitoring are stored as functions, so nothing is opened or redirected here;
// that happens when defaultMain or the server mode calls them.
Arguments defaultArguments(Recorder recorder, vesk::plugin::Logger logger, IdePlugins plugins) {
  Arguments a;
  a.argsLogger = [logger] { return logger; };
  auto tesselRecorder = vesk::plugin::cmapWithPrio<Plugin::VESK::Tessel::Log, Log>(
      [](const Plugin::VESK::Tessel::Log& l) { return LogTessel{l}; }, recorder);
  a.argsVeskPlugins = IdePlugins(Plugin::VESK::Tessel::descriptors(tesselRecorder)).unite(plugins);
  a.argsIdeOptions = [](const vesk::plugin::Config& config,
                        std::function<Types::IdeGhcSession(vesk::graph::Action&)> session) {
    Types::IdeOptions o = Types::defaultIdeOptions(std::move(session));
    // Each closure holds its own copy of the configuration, so these answers stay as they were
    // when the options were built, whatever settings arrive later.
    o.optCheckProject = [config] { return config.checkProject; };
    o.optCheckParents = [config] { return config.checkParents; };
    return o;
  };
  a.argsRules = Core::mainRule(vesk::plugin::cmapWithPrio<Core::Log, Log>(
                                   [](const Core::Log& l) { return LogRules{l}; }, recorder),
                               Core::RulesConfig{});
  a.argsRules += Core::Shake::sessionAction("kick", Core::OfInterest::kick);
  a.argsLspOptions.completionTriggerCharacters = std::vector<std::string>{"."};
  a.argsGetHieDbLoc = [](const std::string& root) {
    return Session::getHieDbLoc(root, Session::rootGhcVersion(root));
  };
  a.argsDebouncer = [logger] {
    return Core::newAsyncDebouncer<lsp::NormalizedUri>(
        [logger](const std::string& e) { logger(Priority::Error, e); });
  };
  a.argsHandleIn = [] { return protocolInput(); };
  a.argsHandleOut = [] { return outputGuard(); };
  // The sampler writes into the trace; with tracing off it costs nothing.
  a.argsMonitoring = [] {
    return Types::combine(ODU::Monitoring::OpenTelemetry::monitoring(), Types::emptyMonitoring());
  };
  return a;
}

// The default settings plus two test plugins and the testing flag. The option builder is wrapped,
// not replaced, so the project and parent checks set by defaultArguments stay in force.
Arguments testing(Recorder recorder, vesk::plugin::Logger logger, IdePlugins plugins) {
  Arguments a = defaultArguments(recorder, logger, plugins);
  auto ds = a.argsVeskPlugins.ipMap();
  ds.push_back(Plugin::Test::blockCommandDescriptor(PluginId{"block-command"}));
  ds.push_back(Plugin::Test::plugin());
  a.argsVeskPlugins = IdePlugins(ds);
  // Copied before the member is assigned, as the new closure calls the former one.
  auto base = a.argsIdeOptions;
  a.argsIdeOptions = [base](const vesk::plugin::Config& c,
                            std::function<Types::IdeGhcSession(vesk::graph::Action&)> s) {
    Types::IdeOptions o = base(c, std::move(s));
    o.optTesting.value = true;
    return o;
  };
  return a;
}

namespace {

// Gives a component a recorder for its own log type: each event is put into `Wrap`, one of the
// alternatives of Log, and passed on to the main recorder with its priority.
template <class Inner, class Wrap> vesk::plugin::Recorder<Inner> wrapped(const Recorder& r) {
  return vesk::plugin::cmapWithPrio<Inner, Log>([](const Inner& l) { return Wrap{l}; }, r);
}

// What defaultMain works out once and hands to the modes. `in` and `out` are replaced by the
// descriptors that the handle functions return, and `rules` holds the host's rules together with
// those of the plugins.
struct Prepared {
  vesk::plugin::Logger logger;
  // Shown to the client once initialised: the caches are private to the run.
  std::optional<std::string> cacheWarning;
  Core::Debouncer<lsp::NormalizedUri> debouncer;
  int in = 0;
  int out = 1;
  Plugin::Plugin<vesk::plugin::Config> core;
  vesk::graph::Rules rules;
  // Where the console modes keep the index database: the project's place in
  // the run's cache directory, never the host's argsGetHieDbLoc (which is
  // the LSP mode's).
  std::function<std::string(const std::string&)> consoleDbLoc = [](const std::string& root) {
    return Session::getHieDbLoc(root, Session::rootGhcVersion(root));
  };
};

// The host's options with the plugins' compiler flag changes added. The rest is built from
// `config`, while the flag function is asked with whatever configuration its caller passes.
Types::IdeOptions clientOptions(const Arguments& args, const Prepared& p,
                                const vesk::plugin::Config& config,
                                std::function<Types::IdeGhcSession(vesk::graph::Action&)> session) {
  Types::IdeOptions o = args.argsIdeOptions(config, std::move(session));
  // Taken out first, since the new function replaces the member it has to call. The host may leave
  // it unset, which counts as no modifications; the plugins' function is called without that check
  // and has to be set.
  auto own = o.optModifyDynFlags;
  auto plugin = p.core.pluginModifyDynflags;
  o.optModifyDynFlags = [own, plugin](const vesk::plugin::Config& c) {
    return vesk::plugin::combineDynFlags(own ? own(c) : Types::DynFlagsModifications{}, plugin(c));
  };
  return o;
}

// Flushed at each line, so that progress shows at once even when stdout is a pipe, and keeps its
// order beside text on stderr.
void writeLine(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string countFiles(std::size_t k) {
  return k == 1 ? "1 file" : std::to_string(k) + " files";
}

std::string consoleRoot(const Arguments& args) {
  return args.argsProjectRoot ? *args.argsProjectRoot : fs::current_path().string();
}

// The IDE state of the console modes: no client, no parent or project checks.
Types::Result<std::unique_ptr<Core::Shake::IdeState>>
clientlessIde(const Recorder& recorder, const Arguments& args, const Prepared& p,
              const Session::HieDbRun& db, const std::string& sessionDir) {
  Types::IdeOptions options =
      clientOptions(args, p, args.argsDefaultVeskConfig,
                    Session::loadSessionWithOptions(wrapped<Session::Log, LogSession>(recorder),
                                                    args.argsSessionLoadingOptions, sessionDir));
  // Set after clientOptions has run, so that these two values win over the host's.
  options.optCheckParents = [] { return vesk::plugin::CheckParents::NeverCheck; };
  options.optCheckProject = [] { return false; };
  // The null argument stands where the server mode passes the LSP client.
  auto ide = Core::Service::initialise(wrapped<Core::Service::Log, LogService>(recorder),
                                       args.argsDefaultVeskConfig, args.argsVeskPlugins, p.rules,
                                       nullptr, p.logger, p.debouncer, options, db.withHieDb,
                                       db.indexQueue, Types::emptyMonitoring());
  if (!ide.ok()) return ide;
  // Registered before the first session starts: its rules read the record
  // and would otherwise fail in that session.
  if (auto r = Core::IdeConfiguration::registerIdeConfiguration(
          *ide.value()->shakeExtras, Core::IdeConfiguration::IdeConfiguration{});
      !r)
    return r.error();
  Core::Shake::shakeSessionInit(*ide.value());
  return ide;
}

// Opens the project's index database around `body`; an exit status.
int withConsoleDb(const Recorder& recorder, const Prepared& p, const std::string& root,
                  const std::function<int(Session::HieDbRun&)>& body) {
  std::string location = p.consoleDbLoc(root);
  int status = 0;
  // The status of `body` travels out through a captured variable, because the result of runWithDb
  // tells only about the database. When that result is an error, the answer is 1 whatever `body`
  // returned.
  auto opened = Session::runWithDb(wrapped<Session::Log, LogSession>(recorder), location,
                                   [&](Session::HieDbRun& run) { status = body(run); });
  if (!opened.ok()) {
    std::fputs(("Cannot open the index database " + location + ": " + opened.error().text() + "\n")
                   .c_str(),
               stderr);
    return 1;
  }
  return status;
}

// Each file's diagnostics as the check leaves them, once per file.
void logFinalDiagnostics(const Recorder& recorder, Core::Shake::IdeState& ide) {
  // The lists are copied out inside `with` and sorted and logged outside it, so the store is not
  // held during output. Files without diagnostics are left out.
  auto lists = ide.shakeExtras->diagnostics.with([](const Core::Shake::DiagnosticStore& store) {
    std::vector<std::pair<Types::NormalizedFilePath, std::vector<lsp::Diagnostic>>> out;
    for (const auto& [uri, item] : store)
      if (auto all = lsp::allDiagnostics(item); !all.empty())
        out.emplace_back(Types::fromUri(uri), std::move(all));
    return out;
  });
  // Sorted by path, so that the output does not depend on the order in which the store is walked.
  std::sort(lists.begin(), lists.end(),
            [](const auto& x, const auto& y) { return x.first.path < y.first.path; });
  for (auto& [file, list] : lists) {
    std::vector<Types::FileDiagnostic> fds;
    for (auto& d : list)
      fds.push_back(Types::FileDiagnostic{file, Types::ShowDiagnostic::ShowDiag, std::move(d)});
    // This is the very event that withoutDiagnosticsChanges drops, so `recorder` has to be the
    // unfiltered one, or nothing is shown.
    logWith(recorder, Priority::Info,
            Log(LogService{Core::Service::LogShake{
                Core::Shake::Log(Core::Shake::LogDiagsDiffButNoLspEnv{std::move(fds)})}}));
  }
}

// Typechecks the files, then builds their .hie ASTs and core, each step
// queued and awaited in turn; whether each file has a typecheck result. A
// step that fails as a whole (no rule for it, say) counts for every file.
std::vector<bool> typecheckFiles(Core::Shake::IdeState& ide,
                                 const std::vector<std::string>& files) {
  // Filled in the order of `files`. The result keeps that order with one flag for each file, and
  // checkMode pairs the two by index.
  std::vector<Types::NormalizedFilePath> paths;
  Core::OfInterest::FilesOfInterest ofInterest;
  for (const auto& f : files) {
    paths.push_back(Types::toNormalizedFilePathPrime(f));
    ofInterest.insert_or_assign(paths.back(), Core::FileOfInterestStatus{Core::OnDisk{}});
  }
  // Every file's setup first: the known targets are then whole when the
  // first module is compiled, and no compile is cancelled by the restart a
  // new component brings. Then the module graph (the headers, read in
  // process): every compile waits for it, and built beside the compiles and
  // GHC's parse checks, which hold the build's threads while GHC runs, it
  // would come last and hold back the first compile.
  (void)Core::Service::runAction<void>("Load sessions", ide, [&](vesk::graph::Action& a) {
    (void)Core::Shake::uses(a, Core::GhcSession{}, paths);
    (void)Core::Shake::useNoFile(a, Core::GetModuleGraph{});
  });
  (void)Core::OfInterest::setFilesOfInterest(ide, std::move(ofInterest));
  // The .hie ASTs and core asked with the checks, not after the last: each
  // file's index job then queues as its compile ends, and the index writer
  // works beside the compiles instead of after them.
  auto results = Core::Service::runAction<std::vector<bool>>(
      "User TypeCheck", ide, [&](vesk::graph::Action& a) {
        std::vector<vesk::graph::Key> keys;
        for (const auto& p : paths) {
          keys.push_back(Types::toKey(Core::GetHieAst{}, p));
          keys.push_back(Types::toKey(Core::GenerateCore{}, p));
        }
        (void)a.apply(keys);
        std::vector<bool> ok;
        for (const auto& r : Core::Shake::uses(a, Core::TypeCheck{}, paths))
          ok.push_back(r.has_value());
        return ok;
      });
  if (!results.ok()) {
    std::fputs(("Type checking failed: " + results.failure().message + "\n").c_str(), stderr);
    // Full length even on failure, as checkMode reads one flag for each file.
    return std::vector<bool>(files.size(), false);
  }
  return results.value();
}

int checkMode(const Recorder& recorder, const Arguments& args, const Prepared& p,
              const std::vector<std::string>& paths) {
  std::string root = consoleRoot(args);
  // The IDE state and the index queue both work on the database, so the whole check happens inside
  // this call, and the value the lambda returns becomes the exit status.
  return withConsoleDb(recorder, p, root, [&](Session::HieDbRun& db) {
    writeLine("tessel setup tester in " + root + ".");
    writeLine("Report bugs at https://github.com/Ruvudizaraz/tessel/issues");
    writeLine("\nStep 1/4: Finding files to test in " + root);
    auto found = findFilesToCheck(paths);
    if (auto* e = std::get_if<std::string>(&found)) {
      std::fputs((*e + "\n").c_str(), stderr);
      return 1;
    }
    const auto& files = std::get<std::vector<std::string>>(found);
    writeLine("Found " + std::to_string(files.size()) + " files");
    writeLine("\nStep 2/4: Looking for hie.yaml files that control setup");
    std::vector<std::optional<std::string>> cradles;
    for (const auto& f : files) {
      auto c = hiebios::findCradle(f);
      // Files without a hie.yaml share one empty entry, which is counted but not named: two files
      // under one hie.yaml and a third without any give 2 cradles and one name.
      if (std::find(cradles.begin(), cradles.end(), c) == cradles.end()) cradles.push_back(c);
    }
    std::string names;
    for (const auto& c : cradles)
      if (c) names += (names.empty() ? "" : ", ") + *c;
    writeLine("Found " + std::to_string(cradles.size()) + " cradle" +
              (cradles.size() == 1 ? "" : "s"));
    if (!cradles.empty()) writeLine("  (" + names + ")");
    writeLine("\nStep 3/4: Initializing the IDE");
    // The diagnostics are logged once, at the end, as the check leaves them
    // (the rules log through the arguments' recorder, which the host filters
    // alike).
    Recorder quiet = withoutDiagnosticsChanges(recorder);
    auto ide = clientlessIde(quiet, args, p, db, root);
    if (!ide.ok()) {
      std::fputs(("IDE set-up failed: " + ide.error().message + "\n").c_str(), stderr);
      return 1;
    }
    writeLine("\nStep 4/4: Type checking the files");
    std::vector<std::string> worked, failed;
    std::vector<bool> typechecked = typecheckFiles(*ide.value(), files);
    // Type checking is over by now, so idle compiler workers are no longer needed. The pointer may
    // be null, in which case there are none to end.
    if (const auto& workers = ide.value()->shakeExtras->ghcWorkers) workers->endIdleWorkers();
    logFinalDiagnostics(recorder, *ide.value());
    for (std::size_t i = 0; i < files.size(); ++i)
      (typechecked[i] ? worked : failed).push_back(files[i]);
    if (!failed.empty()) {
      writeLine("Files that failed:");
      for (const auto& f : failed)
        writeLine(" * " + f);
    }
    // The index is written behind the checks: its failures (a full disk,
    // say) are known once the writer is idle, and a failure they are.
    db.indexQueue->waitIdle({});
    // Read only after waitIdle, since a job still in the queue could add to this count.
    std::size_t unindexed =
        ide.value()->shakeExtras->hiedbWriter.indexFailed.with([](auto& f) { return f.size(); });
    writeLine("\nCompleted (" + countFiles(worked.size()) + " worked, " +
              countFiles(failed.size()) + " failed" +
              (unindexed ? ", " + countFiles(unindexed) + " could not be indexed" : "") + ")");
    // A file that fails in both ways counts twice: 2 failed and 1 not indexed give 3, and none of
    // either gives 0.
    return checkExitStatus(failed.size() + unindexed);
  });
}

// The compiler's library directory checked once, before any cradle is
// consulted for a file; a failure is logged and the server goes on.
void initialDynFlags(const Recorder& recorder, const std::string& dir,
                     const Session::SessionLoadingOptions& options) {
  // A failure can come as an error result or as an exception; both end in the same log entry.
  std::string failure;
  try {
    auto r = Session::setInitialDynFlags(wrapped<Session::Log, LogSession>(recorder), dir, options);
    if (r) return;
    failure = r.error().message;
  } catch (...) {
    // A cancellation is not a failure of the compiler set-up. Swallowed here, it would be logged
    // as an error and the start-up would go on after it was told to stop.
    if (Core::Shake::isCancellation(std::current_exception())) throw;
    failure = Core::Tracing::exceptionText(std::current_exception());
  }
  logWith(recorder, Priority::Error, Log(LogSetInitialDynFlagsException{failure}));
}

// `tessel hiedb ...`: one index command on the project's database.
int dbMode(const Recorder& recorder, const Arguments& args, const Db& db) {
  std::string root = consoleRoot(args);
  const std::string version = Session::rootGhcVersion(root);
  // -D names the database; without it, the project's own.
  std::string location =
      db.hieOptions.database.empty() ? Session::getHieDbLoc(root, version) : db.hieOptions.database;
  std::fputs(("Using hiedb at: " + location + "\n").c_str(), stderr);
  auto sessionRecorder = wrapped<Session::Log, LogSession>(recorder);
  // The library directory is looked up from the project's root with the default session options,
  // not with those of the host.
  auto found =
      Session::setInitialDynFlags(sessionRecorder, root, Session::defaultSessionLoadingOptions());
  if (!found) {
    std::fputs((found.error().message + "\n").c_str(), stderr);
    return 1;
  }
  const std::optional<std::string>& libdir = found.value();
  // The lookup succeeded but named no directory; without one the command cannot be run, and the
  // status is 1.
  if (!libdir) return 1;
  // A copy, because `db` is const. The location is filled in so that the command works on the
  // database announced above, also when no -D was given.
  hiedb::Options options = db.hieOptions;
  options.database = location;
  options.ghcVersion = version;
  Session::BackoffGenerator gen;
  // The command is passed as a callable so that it can be run again while the database is busy; it
  // reads its options by reference and leaves them unconsumed for the next attempt.
  auto done = Session::retryOnSqliteBusy(sessionRecorder, gen, [&] {
    return hiedb::runCommand(*libdir, options, db.hieCommand, std::cout, std::cerr);
  });
  // Done before an error text is written, so that the command's own output is not overtaken by it.
  std::cout.flush();
  if (!done.ok()) {
    std::fputs((done.error().text() + "\n").c_str(), stderr);
    return 1;
  }
  return 0;
}

// A plugin's command on a client-less IDE state; sessions load relative to
// the current directory, the database is the root's.
int customMode(const Recorder& recorder, const Arguments& args, const Prepared& p,
               const Custom& c) {
  return withConsoleDb(recorder, p, consoleRoot(args), [&](Session::HieDbRun& db) {
    auto ide = clientlessIde(recorder, args, p, db, fs::current_path().string());
    if (!ide.ok()) {
      std::fputs(("IDE set-up failed: " + ide.error().message + "\n").c_str(), stderr);
      return 1;
    }
    // The state is destroyed when this lambda ends, so a command must not leave work behind that
    // still uses it.
    c.ideCommand(*ide.value());
    return 0;
  });
}

// Runs the server until it ends. No IDE state exists at first; the innermost callback builds it
// when the client initializes. `cell` and its mutex live in this frame and the callbacks hold
// references to them, so the callbacks must be over once runLanguageServer has returned.
int lspMode(const Recorder& recorder, const Arguments& args, Prepared& p, const std::string& pid,
            unsigned threads) {
  // Compared with the clock once the client has initialized, so the logged duration includes the
  // wait for that message.
  auto t0 = std::chrono::steady_clock::now();
  std::vector<PluginId> ids;
  std::vector<std::pair<PluginId, std::vector<std::string>>> cmds;
  for (const auto& d : args.argsVeskPlugins.ipMap()) {
    ids.push_back(d.pluginId);
    std::vector<std::string> names;
    for (const auto& c : d.pluginCommands)
      names.push_back(c.commandId);
    cmds.emplace_back(d.pluginId, names);
  }
  logWith(recorder, Priority::Info, Log(LogLspStart{ids}));

  lsp::Options options = args.argsLspOptions;
  auto pluginCmdIds = vesk::plugin::allLspCmdIds(pid, cmds);
  // The host's own commands come first and the plugins' are appended. This is done on a copy of
  // the options, as `args` is const.
  std::vector<std::string> advertised =
      options.executeCommandCommands ? *options.executeCommandCommands : std::vector<std::string>{};
  advertised.insert(advertised.end(), pluginCmdIds.begin(), pluginCmdIds.end());
  options.executeCommandCommands = advertised;

  // Written once by initialize, read without waiting by configuration changes.
  std::mutex cellMutex;
  std::unique_ptr<Core::Shake::IdeState> cell;
  auto descriptors = args.argsVeskPlugins.configDescriptors();
  auto lsRecorder = wrapped<LS::Log, LogLanguageServer>(recorder);

  bool ended = LS::runLanguageServer(
      lsRecorder, options, p.in, p.out, args.argsDefaultVeskConfig,
      [descriptors](const vesk::plugin::Config& current, const nlohmann::json& j) {
        return vesk::plugin::getConfigFromNotification(descriptors, current, j);
      },
      [&](const vesk::plugin::Config& c) {
        std::lock_guard lock(cellMutex);
        // A change that arrives before the state has been stored is dropped here; the initialize
        // callback reads the client's configuration from the environment itself.
        if (!cell) return;
        Core::Shake::ideLogger (*cell)(Priority::Debug,
                                       "Configuration changed: " + vesk::plugin::showConfig(c));
        (void)Core::IdeConfiguration::modifyClientSettings(
            *cell, [&](std::optional<nlohmann::json>) { return nlohmann::json(c); });
        // Comes after the settings have been replaced: rules that depend on this key could
        // otherwise run again and read the old value. No document changed, hence VFSUnmodified.
        Core::FileStore::setSomethingModified(Core::Shake::VFSUnmodified{}, *cell,
                                              {Types::toNoFileKey(Core::GetClientSettings{})},
                                              "config change");
      },
      [&](std::stop_source exitSignal) {
        return LS::setupLSP(
            lsRecorder, args.argsGetHieDbLoc, p.core.pluginHandlers,
            [&](const lsp::LspEnv& env, const std::optional<std::string>& root,
                LS::HieDbAccess db) -> Core::Shake::IdeState& {
              // Changes the current directory of the whole process, and comes first so that
              // relative paths used further down are taken from the project.
              if (root) fs::current_path(*root);
              // Type 2 is a warning in the LSP. The message waits until here because sending it
              // needs the client's environment, which chooseCaches does not have.
              if (p.cacheWarning)
                env.sendNotification("window/showMessage",
                                     nlohmann::json{{"type", 2}, {"message", *p.cacheWarning}});
              std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
              logWith(recorder, Priority::Info, Log(LogLspStartDuration{dt.count()}));
              // The client's configuration shapes the options below, while initialise is given the
              // host's default one.
              vesk::plugin::Config config = env.configAs<vesk::plugin::Config>();
              std::string dir = root ? *root : fs::current_path().string();
              // The loader first: it probes the compiler while the initial
              // flags are read.
              auto session = Session::loadSessionWithOptions(
                  wrapped<Session::Log, LogSession>(recorder), args.argsSessionLoadingOptions, dir);
              initialDynFlags(recorder, dir, args.argsSessionLoadingOptions);
              Types::IdeOptions base = clientOptions(args, p, config, std::move(session));
              base.optShakeOptions.shakeThreads = threads;
              bool runSubset = base.optRunSubset;
              // A host's setting to run only a subset stands only if the client can register file
              // watching dynamically.
              if (runSubset) {
                auto caps = nlohmann::json(env.clientCapabilities());
                auto ptr = nlohmann::json::json_pointer(
                    "/workspace/didChangeWatchedFiles/dynamicRegistration");
                // An absent or non-boolean capability counts as no. The tests before get<bool>
                // keep a value of another type from throwing and an absent one from being inserted
                // by operator[].
                runSubset = caps.contains(ptr) && caps[ptr].is_boolean() && caps[ptr].get<bool>();
              }
              logWith(recorder, Priority::Debug, Log(LogShouldRunSubset{runSubset}));
              Types::Monitoring monitoring = args.argsMonitoring();
              base.optRunSubset = runSubset;
              auto caps = nlohmann::json(env.clientCapabilities());
              auto prog = nlohmann::json::json_pointer("/window/workDoneProgress");
              // Replaces the host's setting: progress is reported exactly when the client declares
              // that it supports it.
              base.optReportProgress.value =
                  caps.contains(prog) && caps[prog].is_boolean() && caps[prog].get<bool>();
              auto ide = Core::Service::initialise(
                  wrapped<Core::Service::Log, LogService>(recorder), args.argsDefaultVeskConfig,
                  args.argsVeskPlugins, p.rules, ODU::LSP::lspClient(env), p.logger, p.debouncer,
                  base, db.withHieDb, db.indexQueue, monitoring);
              // The callback returns a reference and so cannot return an error; it throws instead.
              if (!ide.ok()) throw std::runtime_error(ide.error().message);
              // Locked only for storing and not during the set-up above, so a configuration change
              // in the meantime finds an empty cell and returns at once. From here on `cell` owns
              // the state, and the returned reference is valid until lspMode returns.
              std::lock_guard lock(cellMutex);
              cell = std::move(ide).value();
              return *cell;
            },
            exitSignal);
      });
  // A server that ended because its reactor failed (an index database that
  // cannot be opened, say), or by an exit without shutdown, has not run as
  // asked.
  return ended ? 0 : 1;
}

} // namespace

namespace {
// The bounds of cradle runs; TESSEL_CRADLE_TIMEOUT (seconds) replaces the
// default time-out, which leaves room for a first build of dependencies.
hiebios::RunLimits cradleRunLimits() {
  hiebios::RunLimits limits = hiebios::runLimits();
  if (const char* v = std::getenv("TESSEL_CRADLE_TIMEOUT"); v && *v) {
    char* end = nullptr;
    double seconds = std::strtod(v, &end);
    // The value counts only if all of it is a number above zero: "1.5" gives 1500 ms, while "90s"
    // stops at the "s" and, like "0", leaves the default in place.
    if (end && *end == '\0' && seconds > 0)
      limits.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  }
  return limits;
}

// The modes that write caches choose where once, at start: a cache directory
// that cannot be written gives the run a private one, with a warning, in
// place of refusing to run. The index commands keep reporting it.
std::optional<Session::CacheRoot> chooseCaches(const Recorder& recorder, Arguments& args,
                                               Prepared& p) {
  if (std::holds_alternative<Db>(args.argCommand)) return std::nullopt;
  Session::CacheRoot cache = Session::CacheRoot::choose();
  // With a usable directory `args` and `p` stay as they were.
  if (!cache.unusable()) return cache;
  Session::LogCacheDirUnusable log{*cache.unusable(), cache.dir()};
  p.cacheWarning = Session::cacheDirUnusableMessage(log);
  logWith(recorder, Priority::Warning, Log(LogSession{Session::Log(log)}));
  // Copied into the closures below, which are called after this function's locals are gone.
  std::string dir = cache.dir();
  args.argsGetHieDbLoc = [dir](const std::string& root) {
    return Session::getHieDbLocIn(dir, root, Session::rootGhcVersion(root));
  };
  // Replaces the default of Prepared too, so that the check and plugin modes keep their database
  // in the same private directory as the server.
  p.consoleDbLoc = args.argsGetHieDbLoc;
  args.argsSessionLoadingOptions.getCacheDirs = [dir](const std::string& prefix,
                                                      const std::vector<std::string>& options) {
    return Session::getCacheDirsIn(dir, prefix, options);
  };
  return cache;
}
} // namespace

// Returns the exit status of the mode. `args` is taken by value, since chooseCaches may rewrite
// parts of it for this run.
int defaultMain(Recorder recorder, Arguments args) {
  // Tracing is switched on once, before anything is traced.
  Core::Tracing::startTracingFromEnvironment();
  // Children die with us: a termination signal stops their groups first.
  process::stopGroupsOnTermination();
  // ... and when we die of anything else, the watchdog stops them.
  process::watchOverGroups();
  // A write to a child or a client that has gone is an error of that write
  // (EPIPE), never the end of the server. Children get default dispositions
  // back from the process runner.
  ::signal(SIGPIPE, SIG_IGN);
  hiebios::setRunLimits(cradleRunLimits());
  hiebios::removeStaleTempDirs();
  return HeapStats::withHeapStats(wrapped<HeapStats::Log, LogHeapStats>(recorder), [&]() -> int {
    std::string pid = std::to_string(::getpid());
    Prepared p;
    // Comes before a mode reads `args`, as it may redirect the database and the session caches.
    // The result stays in scope until the mode has returned.
    auto caches = chooseCaches(recorder, args, p);
    p.logger = args.argsLogger ? args.argsLogger() : vesk::plugin::noLogging();
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    p.debouncer = args.argsDebouncer();
    p.in = args.argsHandleIn();
    // Called in every mode, not just for the server, so with the default handles the text that the
    // console modes print to stdout comes out on stderr.
    p.out = args.argsHandleOut();
    // hardware_concurrency may return 0 when the number is not known.
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    p.core = Plugin::combinePlugins(
        Plugin::VESK::asTesselPlugin(wrapped<Plugin::VESK::Log, LogPluginVESK>(recorder),
                                     args.argsVeskPlugins),
        args.argsTesselPlugin);
    p.rules = args.argsRules;
    // The plugins add their rules to the host's. The set has to be complete at this point, because
    // the modes pass `p.rules` on when they create the IDE state.
    p.core.pluginRules(p.rules);

    return std::visit(Overload{
                          [&](const LSP&) {
                            unsigned threads = lspThreadCount(args.argsThreads, processors);
                            // The parallel helpers' bound for the LSP mode; restored on return.
                            tbb::global_control parallelism(
                                tbb::global_control::max_allowed_parallelism, threads);
                            return lspMode(recorder, args, p, pid, threads);
                          },
                          [&](const Check& c) { return checkMode(recorder, args, p, c.paths); },
                          [&](const Db& d) { return dbMode(recorder, args, d); },
                          [&](const Custom& c) { return customMode(recorder, args, p, c); },
                      },
                      args.argCommand);
  });
}

} // namespace Ruvudizaraz::ODU::Main
