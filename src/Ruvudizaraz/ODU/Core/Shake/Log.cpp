// Texts of the build service's log messages.
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"

#include "lsp/Types.hpp"
#include "pretty/Show.hpp"

#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace Ruvudizaraz::ODU::Core::Shake {

namespace {

using pretty::Doc;
using pretty::text;

// A blank between the two, even when the right one is empty.
Doc spaced(Doc a, Doc b) {
  return a + text(" ") + b;
}

// Haskell's show of a Double: at least one decimal.
std::string showDouble(double d) {
  // A whole number such as 3 takes this branch and gives "3.0"; 2.5 already shows a decimal and
  // goes to fmt's shortest form below.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e7) return fmt::format("{:.1f}", d);
  std::string s = fmt::format("{}", d);
  return s;
}

// A negative number needs parentheses once it stands as an argument: -2.5 gives "(-2.5)" at
// precedence 11 but "-2.5" at 6 or lower.
std::string showDoubleAt(double d, int prec) {
  return pretty::showParen(prec > 6 && d < 0, showDouble(d));
}

// Written as a tuple of quoted path, visibility and diagnostic, with the diagnostic itself dumped
// as JSON.
std::string showFileDiagnostic(const Types::FileDiagnostic& d) {
  return "(" + pretty::showString(d.file.path) + "," + std::string(Types::show(d.visibility)) +
         "," + nlohmann::json(d.diagnostic).dump() + ")";
}

std::string showFileDiagnostics(const std::vector<Types::FileDiagnostic>& ds) {
  std::vector<std::string> items;
  for (const auto& d : ds)
    items.push_back(showFileDiagnostic(d));
  return pretty::showList(items);
}

// The text is an application of fromList and carries no parentheses of its own, so a caller
// placing it as an argument has to add them, as showLog does. Items follow the set's own iteration
// order.
std::string showKeySet(const vesk::graph::KeySet& keys) {
  std::vector<std::string> items;
  for (const auto& k : keys)
    items.push_back(pretty::showString(k.text()));
  return "fromList " + pretty::showList(items);
}

} // namespace

std::string showDuration(double x) {
  // Splits a count of small units into sixties and a remainder padded to two digits. The cast
  // drops the fraction, so nothing is rounded up into the next unit.
  auto two = [](double v, const char* big, const char* small) {
    long long whole = static_cast<long long>(v);
    long long ms = whole / 60;
    long long rest = whole % 60;
    return fmt::format("{}{}{:02}{}", ms, big, rest, small);
  };
  // From an hour on the value is turned into minutes first and the seconds are lost: 3900 becomes
  // 65 minutes and gives "1h05m".
  if (x >= 3600) return two(x / 60, "h", "m");
  // 125 gives 2 and 5, printed as "2m05s". The hour test has to come first, because longer
  // durations would pass this one too.
  if (x >= 60) return two(x, "m", "s");
  return fmt::format("{:.2f}s", x);
}

// Picks the text at compile time by the alternative's type. The last branch asserts the one type
// left over, so a new alternative in Log does not compile until it gets a branch here and in
// showLog.
pretty::Doc prettyLog(const Log& log) {
  return std::visit(
      [](const auto& m) -> Doc {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, LogCreateHieDbExportsMapStart>) {
          return text("Initializing exports map from hiedb");
        } else if constexpr (std::is_same_v<M, LogCreateHieDbExportsMapFinish>) {
          // The count goes through std::to_string, so it is printed without digit grouping.
          return spaced(text("Done initializing exports map from hiedb. Size:"),
                        text(std::to_string(m.size)));
        } else if constexpr (std::is_same_v<M, LogBuildSessionRestart>) {
          std::vector<Doc> names;
          for (const auto& a : m.actions)
            names.push_back(text(a.actionName));
          std::vector<Doc> keys;
          for (const auto& k : m.keys)
            keys.push_back(text(k.text()));
          // Four entries, one for each of reason, queued actions, keys and abort time. Without a
          // profile path the last entry still ends in the blank that spaced puts before an empty
          // text.
          return pretty::vcat({spaced(text("Restarting build session due to"), text(m.reason)),
                               spaced(text("Action Queue:"), pretty::list(names)),
                               spaced(text("Keys:"), pretty::list(keys)),
                               spaced(spaced(text("Aborting previous build session took"),
                                             text(showDuration(m.abortDuration))),
                                      text(m.profilePath.value_or("")))});
        } else if constexpr (std::is_same_v<M, LogBuildSessionRestartTakingTooLong>) {
          return text("Build restart is taking too long (" + showDouble(m.seconds) + " seconds)");
        } else if constexpr (std::is_same_v<M, LogDelayedAction>) {
          return spaced(spaced(spaced(text("Finished:"), text(m.action.actionName)), text("Took:")),
                        text(showDuration(m.seconds)));
        } else if constexpr (std::is_same_v<M, LogBuildSessionFinish>) {
          // Without an exception the second entry is an empty text; it is not left out of the
          // vcat.
          return pretty::vcat({text("Finished build session"), text(m.exception.value_or(""))});
        } else if constexpr (std::is_same_v<M, LogDiagsDiffButNoLspEnv>) {
          return spaced(
              text("updateFileDiagnostics published different from new diagnostics - file "
                   "diagnostics:"),
              text(Types::showDiagnosticsColored(m.diagnostics)));
        } else if constexpr (std::is_same_v<M, LogDefineEarlyCutoffRuleNoDiagHasDiag>) {
          // The braces wrap the single diagnostic, as showDiagnosticsColored is given a collection
          // in the branch above.
          return spaced(text("defineEarlyCutoff RuleNoDiagnostics - file diagnostic:"),
                        text(Types::showDiagnosticsColored({m.diagnostic})));
        } else if constexpr (std::is_same_v<M, LogDefineEarlyCutoffRuleCustomNewnessHasDiag>) {
          return spaced(text("defineEarlyCutoff RuleWithCustomNewnessCheck - file diagnostic:"),
                        text(Types::showDiagnosticsColored({m.diagnostic})));
        } else {
          static_assert(std::is_same_v<M, LogProfileNotWritten>);
          return text("Could not write the build profile " + m.path + ": " + m.error);
        }
      },
      log);
}

std::string renderLog(const Log& log) {
  return pretty::renderPlain(pretty::layout(prettyLog(log)));
}

// Precedence is that of the surrounding text and is handed to showConstructor for the whole
// message. Arguments are shown at 11, one above Haskell's function application at 10, so that a
// negative number or a nested application gets its own parentheses.
std::string showLog(const Log& log, int precedence) {
  return std::visit(
      [&](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        // Captures the caller's precedence, so the branches supply just a name and the finished
        // argument texts.
        auto ctor = [&](std::string_view name, std::vector<std::string> args) {
          return pretty::showConstructor(name, args, precedence);
        };
        if constexpr (std::is_same_v<M, LogCreateHieDbExportsMapStart>) {
          // A constructor without arguments needs no parentheses at any precedence, so ctor is not
          // used.
          return "LogCreateHieDbExportsMapStart";
        } else if constexpr (std::is_same_v<M, LogCreateHieDbExportsMapFinish>) {
          return ctor("LogCreateHieDbExportsMapFinish", {pretty::showInteger(m.size, 11)});
        } else if constexpr (std::is_same_v<M, LogBuildSessionRestart>) {
          std::vector<std::string> actions;
          for (const auto& a : m.actions)
            actions.push_back(Types::showDelayedAction(a));
          // Arguments stand in the order of the struct's fields. The key set is parenthesised
          // unconditionally because its text starts with fromList, and the path is quoted before
          // showMaybe sees it, since showMaybe is handed finished text.
          return ctor(
              "LogBuildSessionRestart",
              {pretty::showString(m.reason), pretty::showList(actions),
               pretty::showParen(true, showKeySet(m.keys)), showDoubleAt(m.abortDuration, 11),
               pretty::showMaybe(
                   m.profilePath ? std::optional<std::string>(pretty::showString(*m.profilePath))
                                 : std::nullopt,
                   11)});
        } else if constexpr (std::is_same_v<M, LogBuildSessionRestartTakingTooLong>) {
          return ctor("LogBuildSessionRestartTakingTooLong", {showDoubleAt(m.seconds, 11)});
        } else if constexpr (std::is_same_v<M, LogDelayedAction>) {
          return ctor("LogDelayedAction",
                      {Types::showDelayedAction(m.action), showDoubleAt(m.seconds, 11)});
        } else if constexpr (std::is_same_v<M, LogBuildSessionFinish>) {
          // The exception's text is passed on without showString, unlike the profile path above,
          // so no quotes are added here.
          return ctor("LogBuildSessionFinish", {pretty::showMaybe(m.exception, 11)});
        } else if constexpr (std::is_same_v<M, LogDiagsDiffButNoLspEnv>) {
          // The whole vector forms one list argument, while the two early cutoff messages below
          // pass a single tuple.
          return ctor("LogDiagsDiffButNoLspEnv", {showFileDiagnostics(m.diagnostics)});
        } else if constexpr (std::is_same_v<M, LogDefineEarlyCutoffRuleNoDiagHasDiag>) {
          return ctor("LogDefineEarlyCutoffRuleNoDiagHasDiag", {showFileDiagnostic(m.diagnostic)});
        } else if constexpr (std::is_same_v<M, LogDefineEarlyCutoffRuleCustomNewnessHasDiag>) {
          return ctor("LogDefineEarlyCutoffRuleCustomNewnessHasDiag",
                      {showFileDiagnostic(m.diagnostic)});
        } else {
          static_assert(std::is_same_v<M, LogProfileNotWritten>);
          // Both fields are free text and are quoted, which keeps the boundary between the two
          // arguments visible when either contains blanks.
          return ctor("LogProfileNotWritten",
                      {pretty::showString(m.path), pretty::showString(m.error)});
        }
      },
      log);
}

} // namespace Ruvudizaraz::ODU::Core::Shake
