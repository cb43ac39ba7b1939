/*
 * Renders each session-loading message in two ways, as a laid-out document for people and as
 * constructor-style text, and feeds the cradle library's own messages into the same log. Both
 * renderings visit the Log variant with one lambda per alternative, so a new alternative does not
 * compile until both handle it. The helpers in the unnamed namespace build text for nested values,
 * and both forms share them so that maps, results and cache entries read alike. No state is kept
 * between calls.
 */
#include "Ruvudizaraz/ODU/Session/Log.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Session {

using pretty::Doc;
using pretty::text;

namespace {

// Inherits the call operator of each lambda it is given, so std::visit picks the branch by
// ordinary overload resolution on the alternative's type. There is no catch-all branch, which is
// what makes a forgotten alternative a compile error.
template <class... F> struct Overload : F... { using F::operator()...; };
// Deduces the lambda types from the braces; they have no names that a caller could spell out.
template <class... F> Overload(F...) -> Overload<F...>;

// Joins a label and its value with one space. An empty value still leaves the label and the space.
Doc follows(std::string_view a, const std::string& b) {
  return text(a) + text(" ") + text(b);
}

// The heading, then each line on its own, indented by two.
Doc block(Doc heading, std::vector<Doc> lines) {
  // The braces make a one-element vector, so the heading comes first in the stack.
  std::vector<Doc> all{std::move(heading)};
  for (auto& l : lines)
    all.push_back(std::move(l));
  return pretty::nest(2, pretty::vcat(all));
}

// Splits on newlines so that each piece is a line of its own to the layout and takes the
// indentation of the surrounding block. "a\nb" gives two lines, "a\n" gives "a" and an empty line,
// and an empty string gives one empty line.
Doc lines(const std::string& s) {
  std::vector<Doc> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    // The count excludes the newline itself; without a further newline the rest of the string is
    // taken.
    out.push_back(text(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start)));
    if (nl == std::string::npos) break;
    // After a trailing newline this equals the string's size, a position that both find and substr
    // accept.
    start = nl + 1;
  }
  return pretty::vcat(out);
}

// Writes the map as `fromList` over a list of pairs, each pair holding a target and a nested
// `fromList` of quoted paths. The result has no outer parentheses: a caller that uses it as a
// constructor argument must add them.
std::string showKnownTargets(const Types::KnownTargets& targets) {
  std::vector<std::string> entries;
  for (const auto& [target, files] : targets) {
    std::vector<std::string> paths;
    for (const auto& f : files)
      paths.push_back(pretty::showString(f.path));
    entries.push_back(
        pretty::showTuple({Types::showTarget(target), "fromList " + pretty::showList(paths)}));
  }
  return "fromList " + pretty::showList(entries);
}

// Each entry pairs a quoted path with its time, or with the empty Maybe when there is none. The
// time is shown at precedence 11, that of a constructor argument, because it sits inside the
// Maybe. The Maybe itself stands in a tuple and needs no precedence.
std::string showDependencies(const DependencyInfo& deps) {
  std::vector<std::string> entries;
  for (const auto& [path, time] : deps)
    entries.push_back(pretty::showTuple(
        {pretty::showString(path),
         pretty::showMaybe(time ? std::optional<std::string>(pretty::showInteger(*time, 11))
                                : std::nullopt)}));
  return "fromList " + pretty::showList(entries);
}

// The error list becomes `Left` and the pair of options and library directory becomes `Right`. The
// alternative held decides, not its content, so an empty error list still shows as `Left`.
std::string showResult(const SessionLoadingResult& r) {
  if (auto* errs = std::get_if<std::vector<hiebios::CradleError>>(&r)) {
    std::vector<std::string> shown;
    for (const auto& e : *errs)
      shown.push_back(hiebios::showCradleError(e));
    return "Left " + pretty::showList(shown);
  }
  // The list was ruled out above, so the variant's second alternative is the one left.
  const auto& [opts, libdir] = std::get<1>(r);
  return "Right " +
         pretty::showTuple({hiebios::showComponentOptions(opts), pretty::showString(libdir)});
}

// Builds the nested shape ((diagnostics, session), dependencies). Each diagnostic is cut down to
// its path, visibility and message.
std::string showCacheEntry(const LogNewComponentCache& l) {
  std::vector<std::string> diags;
  for (const auto& d : l.diagnostics)
    diags.push_back(pretty::showTuple(
        {pretty::showString(d.file.path),
         d.visibility == Types::ShowDiagnostic::ShowDiag ? "ShowDiag" : "HideDiag",
         pretty::showString(d.diagnostic.message)}));
  // The session is already in text form, so it is placed in parentheses as it stands; quoting it
  // would turn it into a string literal.
  std::string session = l.session ? "Just (" + *l.session + ")" : std::string("Nothing");
  return pretty::showTuple(
      {pretty::showTuple({pretty::showList(diags), session}), showDependencies(l.dependencies)});
}

} // namespace

// The switch has no default, so compilers that check enum switches can point out a severity added
// later. A value outside the listed ones falls through to the last return and is logged as Info.
vesk::plugin::Priority priorityOf(hiebios::Severity s) {
  switch (s) {
  case hiebios::Severity::Debug:
    return vesk::plugin::Priority::Debug;
  case hiebios::Severity::Info:
    return vesk::plugin::Priority::Info;
  case hiebios::Severity::Warning:
    return vesk::plugin::Priority::Warning;
  case hiebios::Severity::Error:
    return vesk::plugin::Priority::Error;
  }
  return vesk::plugin::Priority::Info;
}

// The lambda captures the recorder by value, so the returned action stays usable after the
// caller's reference is gone. The whole library message is stored in the LogHieBios, while its
// severity also sets the priority it is logged at.
hiebios::LogAction cradleLogAction(const vesk::plugin::Recorder<Log>& recorder) {
  return [recorder](const hiebios::Log& l) {
    vesk::plugin::logWith(recorder, priorityOf(l.severity), Log(LogHieBios{l}));
  };
}

// Also used by prettyLog, so the log and the message for the user cannot drift apart. The text
// promises that the fallback directory is removed at the end of the session; this function only
// says so, and whoever manages the directory has to keep that promise.
std::string cacheDirUnusableMessage(const LogCacheDirUnusable& l) {
  return "The cache directory cannot be used (" + l.reason +
         "); this session keeps its caches in " + l.fallback +
         ", removed when it ends, so nothing is reused by the next one.";
}

std::string ghcInstallationNotFound(const std::string& libdir) {
  return "GHC installation not found in libdir: " + libdir;
}

// Each branch must return Doc, since std::visit needs one return type for all of them.
Doc prettyLog(const Log& log) {
  return std::visit(
      Overload{
          [](const LogSettingInitialDynFlags&) { return text("Setting initial dynflags..."); },
          [](const LogGetInitialGhcLibDirDefaultCradleFail& l) {
            // An absent hie.yaml path is printed as an empty value here, so it looks the same as
            // an empty path; showLog keeps the two apart.
            return block(text("Couldn't load cradle for ghc libdir."),
                         {follows("Cradle error:", hiebios::showCradleError(l.error)),
                          follows("Root dir path:", l.rootDir),
                          follows("hie.yaml path:", l.hieYaml.value_or("")),
                          follows("Cradle:", hiebios::showCradle(l.cradle))});
          },
          [](const LogGetInitialGhcLibDirDefaultCradleNone&) {
            return text("Couldn't load cradle. Cradle not found.");
          },
          [](const LogHieDbRetry& l) {
            // The delays are in microseconds, as retryOnError waits them. The delay is the pause
            // drawn for this retry, and the count is already lowered: the first retry out of ten
            // reports 9 remaining.
            return block(text("Retrying hiedb action..."),
                         {follows("delay:", std::to_string(l.delay)),
                          follows("maximum delay:", std::to_string(l.maxDelay)),
                          follows("retries remaining:", std::to_string(l.retriesRemaining)),
                          follows("SQLite error:", l.exception)});
          },
          [](const LogHieDbRetriesExhausted& l) {
            // The base delay is the one reached by doubling, not the starting one. From 1000 with
            // a maximum of 1000000, ten retries bring it to 1000000, since 1024000 is capped.
            return block(text("Retries exhausted for hiedb action."),
                         {follows("base delay:", std::to_string(l.baseDelay)),
                          follows("maximum delay:", std::to_string(l.maxDelay)),
                          follows("retries remaining:", std::to_string(l.retriesRemaining)),
                          follows("Exception:", l.exception)});
          },
          [](const LogHieDbWriterThreadSQLiteError& l) {
            // The error may span several lines, so it goes through lines() to have each of them
            // indented under the heading.
            return block(text("HieDb writer thread SQLite error:"), {lines(l.error)});
          },
          [](const LogHieDbWriterThreadException& l) {
            return block(text("HieDb writer thread exception:"), {lines(l.exception)});
          },
          [](const LogHieDbMovedAside& l) {
            return block(text("The index database is damaged; it was moved aside and a new one "
                              "is started."),
                         {follows("database:", l.location), follows("moved to:", l.movedTo),
                          follows("error:", l.error)});
          },
          [](const LogCacheDirUnusable& l) { return text(cacheDirUnusableMessage(l)); },
          [](const LogInterfaceFilesCacheDir& l) {
            return follows("Interface files cache directory:", l.dir);
          },
          [](const LogKnownFilesUpdated& l) {
            return block(text("Known files updated:"), {text(showKnownTargets(l.targets))});
          },
          [](const LogMakingNewHscEnv& l) {
            std::vector<Doc> ids;
            for (const auto& u : l.unitIds)
              ids.push_back(text(u));
            // Unit ids appear unquoted here, while showLog quotes them.
            return text("Making new HscEnv. In-place unit ids:") + text(" ") + pretty::list(ids);
          },
          [](const LogDLLLoadError& l) {
            // The library name is fixed text; the message carries only the error.
            return follows("Error dynamically loading libm.so.6:", l.error);
          },
          [](const LogCradlePath& l) { return follows("Cradle path:", l.path); },
          [](const LogCradleNotFound& l) {
            // Stacks three lines. The links are Markdown written out as plain text, so they show
            // as links only where the reader's client renders Markdown.
            return pretty::vcat(
                {text("No [cradle](https://github.com/haskell/hie-bios#hie-bios) found for ") +
                     text(l.path) + text("."),
                 text("Proceeding with [implicit cradle](https://hackage.haskell.org/package/"
                      "implicit-hie)."),
                 text("You should ignore this message, unless you see a 'Multi Cradle: No "
                      "prefixes matched' error.")});
          },
          [](const LogSessionLoadingResult& l) {
            // No parentheses are needed around the result, as no constructor encloses it here.
            return follows("Session loading result:", showResult(l.result));
          },
          [](const LogCradle& l) { return follows("Cradle:", hiebios::showCradle(l.cradle)); },
          [](const LogNoneCradleFound& l) {
            return follows("None cradle found for", l.path) + text(" , ignoring the file");
          },
          [](const LogNewComponentCache& l) {
            return follows("New component cache HscEnvEq:", showCacheEntry(l));
          },
          [](const LogHieBios& l) { return lines(l.log.message); },
      },
      log);
}

// Writes the constructor name followed by its arguments in the style of Haskell's Show, passing
// the surrounding precedence p to showConstructor. Arguments must arrive ready to stand in
// argument position: strings quoted, numbers shown at precedence 11, and applications such as
// `Left ...` wrapped in parentheses by hand.
std::string showLog(const Log& log, int p) {
  using pretty::showConstructor;
  using pretty::showInteger;
  using pretty::showString;
  return std::visit(
      Overload{
          [&](const LogSettingInitialDynFlags&) {
            // The explicit std::string keeps the branch's return type equal to the others; a bare
            // literal would be deduced as a const char pointer and the visit would not compile.
            // With no arguments, p does not matter.
            return std::string("LogSettingInitialDynFlags");
          },
          [&](const LogGetInitialGhcLibDirDefaultCradleFail& l) {
            // The optional path takes precedence 11 so that showMaybe can bracket itself; the
            // error and the cradle are shown without a precedence, so their parentheses are added
            // here.
            return showConstructor(
                "LogGetInitialGhcLibDirDefaultCradleFail",
                {"(" + hiebios::showCradleError(l.error) + ")", showString(l.rootDir),
                 pretty::showMaybe(l.hieYaml ? std::optional<std::string>(showString(*l.hieYaml))
                                             : std::nullopt,
                                   11),
                 "(" + hiebios::showCradle(l.cradle) + ")"},
                p);
          },
          [&](const LogGetInitialGhcLibDirDefaultCradleNone&) {
            return std::string("LogGetInitialGhcLibDirDefaultCradleNone");
          },
          [&](const LogHieDbRetry& l) {
            // Arguments are positional, so only their order tells delay, maximum and remaining
            // count apart. Keep it the same as the field order of the struct.
            return showConstructor("LogHieDbRetry",
                                   {showInteger(l.delay, 11), showInteger(l.maxDelay, 11),
                                    showInteger(l.retriesRemaining, 11), showString(l.exception)},
                                   p);
          },
          [&](const LogHieDbRetriesExhausted& l) {
            return showConstructor("LogHieDbRetriesExhausted",
                                   {showInteger(l.baseDelay, 11), showInteger(l.maxDelay, 11),
                                    showInteger(l.retriesRemaining, 11), showString(l.exception)},
                                   p);
          },
          [&](const LogHieDbWriterThreadSQLiteError& l) {
            return showConstructor("LogHieDbWriterThreadSQLiteError", {showString(l.error)}, p);
          },
          [&](const LogHieDbWriterThreadException& l) {
            return showConstructor("LogHieDbWriterThreadException", {showString(l.exception)}, p);
          },
          [&](const LogHieDbMovedAside& l) {
            return showConstructor(
                "LogHieDbMovedAside",
                {showString(l.location), showString(l.movedTo), showString(l.error)}, p);
          },
          [&](const LogCacheDirUnusable& l) {
            return showConstructor("LogCacheDirUnusable",
                                   {showString(l.reason), showString(l.fallback)}, p);
          },
          [&](const LogInterfaceFilesCacheDir& l) {
            return showConstructor("LogInterfaceFilesCacheDir", {showString(l.dir)}, p);
          },
          [&](const LogKnownFilesUpdated& l) {
            // `fromList ...` is an application, hence the added parentheses.
            return showConstructor("LogKnownFilesUpdated",
                                   {"(" + showKnownTargets(l.targets) + ")"}, p);
          },
          [&](const LogMakingNewHscEnv& l) {
            std::vector<std::string> ids;
            for (const auto& u : l.unitIds)
              ids.push_back(showString(u));
            // A list brings its own brackets and is passed without parentheses.
            return showConstructor("LogMakingNewHscEnv", {pretty::showList(ids)}, p);
          },
          [&](const LogDLLLoadError& l) {
            return showConstructor("LogDLLLoadError", {showString(l.error)}, p);
          },
          [&](const LogCradlePath& l) {
            return showConstructor("LogCradlePath", {showString(l.path)}, p);
          },
          [&](const LogCradleNotFound& l) {
            return showConstructor("LogCradleNotFound", {showString(l.path)}, p);
          },
          [&](const LogSessionLoadingResult& l) {
            return showConstructor("LogSessionLoadingResult", {"(" + showResult(l.result) + ")"},
                                   p);
          },
          [&](const LogCradle& l) {
            return showConstructor("LogCradle", {"(" + hiebios::showCradle(l.cradle) + ")"}, p);
          },
          [&](const LogNoneCradleFound& l) {
            return showConstructor("LogNoneCradleFound", {showString(l.path)}, p);
          },
          [&](const LogNewComponentCache& l) {
            // The entry is a tuple and so already bracketed.
            return showConstructor("LogNewComponentCache", {showCacheEntry(l)}, p);
          },
          [&](const LogHieBios& l) {
            // Only the message text is shown; the severity shows in the priority that
            // cradleLogAction logs it with.
            return showConstructor("LogHieBios", {showString(l.log.message)}, p);
          },
      },
      log);
}

} // namespace Ruvudizaraz::ODU::Session
