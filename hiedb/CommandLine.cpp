// The index's command line: parsing with CLI11, text forms and the runner.
#include "hiedb/CommandLine.hpp"

#include "ghc/HieRead.hpp"
#include "ghc/KnownKey.hpp"
#include "hiedb/Index.hpp"
#include "hiedb/Query.hpp"
#include "hiedb/TypeNames.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <ostream>
#include <sstream>

namespace hiedb {

namespace fs = std::filesystem;

// --- Text forms -------------------------------------------------------------------

namespace {

using pretty::kAppPrec1;

// `Nothing` or `Just x` at precedence `prec`, `x` shown by `show` at 11.
template <class T, class Show>
std::string showMaybeOf(const std::optional<T>& x, Show show, int prec) {
  // The precedence goes on to showMaybe, which decides whether a `Just` needs brackets; `show`
  // runs only when there is a value.
  return pretty::showMaybe(x ? std::optional<std::string>(show(*x)) : std::nullopt, prec);
}

std::string showPos(const Position& p) {
  return pretty::showTuple({pretty::showInteger(p.line), pretty::showInteger(p.col)});
}

// Each string is quoted and escaped by showString before the list is joined, so a comma or quote
// inside a path can't be mistaken for list syntax.
std::string showStringList(const std::vector<std::string>& xs) {
  std::vector<std::string> shown;
  shown.reserve(xs.size());
  for (const auto& x : xs)
    shown.push_back(showString(x));
  return pretty::showList(shown);
}

// Works for the four name and type queries because each has the fields `name`, `module` and
// `unit`; a query type without them fails to compile here.
template <class T> std::string showRefQuery(const char* con, const T& q) {
  return pretty::showConstructor(con,
                                 {showString(q.name), showMaybeOf(q.module, showString, kAppPrec1),
                                  showMaybeOf(q.unit, showString, kAppPrec1)});
}

// The point queries share this one through their common fields `hieFile`, `start` and `end`.
template <class T> std::string showPointQuery(const char* con, const T& q) {
  return pretty::showConstructor(
      con, {showString(q.hieFile), showPos(q.start), showMaybeOf(q.end, showPos, kAppPrec1)});
}

} // namespace

// `ghcVersion` does not appear in the text, so two records that differ only there are shown alike.
std::string showOptions(const Options& o) {
  using pretty::showBool;
  // The number sits inside a `Just` and is shown at argument precedence, while the field as a
  // whole is shown at 0, since a record field needs no brackets of its own.
  auto showContext = [](int n) { return pretty::showInteger(n, kAppPrec1); };
  return pretty::showRecord("Options", {{"database", showString(o.database)},
                                        {"trace", showBool(o.trace)},
                                        {"quiet", showBool(o.quiet)},
                                        {"colour", showBool(o.colour)},
                                        {"context", showMaybeOf(o.context, showContext, 0)},
                                        {"reindex", showBool(o.reindex)},
                                        {"keepMissing", showBool(o.keepMissing)}});
}

// The branch is picked at compile time from the variant's active type. The last `else` stands for
// Gc without testing for it, so a command newly added to the variant needs its own branch or it
// will be shown as "Gc".
std::string showCommand(const Command& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Init>)
          return "Init";
        else if constexpr (std::is_same_v<T, Index>)
          return "Index " + showStringList(v.paths);
        else if constexpr (std::is_same_v<T, NameRefs>)
          return showRefQuery("NameRefs", v);
        else if constexpr (std::is_same_v<T, TypeRefs>)
          return showRefQuery("TypeRefs", v);
        else if constexpr (std::is_same_v<T, NameDef>)
          return showRefQuery("NameDef", v);
        else if constexpr (std::is_same_v<T, TypeDef>)
          return showRefQuery("TypeDef", v);
        else if constexpr (std::is_same_v<T, PointRefs>)
          return showPointQuery("PointRefs", v);
        else if constexpr (std::is_same_v<T, PointTypes>)
          return showPointQuery("PointTypes", v);
        else if constexpr (std::is_same_v<T, PointDefs>)
          return showPointQuery("PointDefs", v);
        else if constexpr (std::is_same_v<T, PointInfo>)
          return showPointQuery("PointInfo", v);
        else if constexpr (std::is_same_v<T, LsMods>)
          return "LsMods";
        else if constexpr (std::is_same_v<T, LsExports>)
          return "LsExports " + showString(v.module);
        else if constexpr (std::is_same_v<T, Rm>)
          return "Rm " + showStringList(v.targets);
        else
          return "Gc";
      },
      c);
}

// --- Parsing ----------------------------------------------------------------------

namespace {

// The raw values CLI11 writes into while parsing. Thread-safety: the parsing thread.
struct RawArgs {
  // The subcommands share these slots: `name`, `module` and `unit` serve the four name and type
  // queries and `hieFile` the four point queries. That works because one parse accepts a single
  // command.
  std::string name, module, unit, hieFile, exportsModule;
  std::vector<std::string> paths, targets;
  std::vector<int> point; // line col [line col]
  // -1 means the option was not given. The option's check refuses negative numbers, so a user
  // can't enter this value, and 0 remains a real request.
  int context = -1;
};

// Keeps the result and the raw values in one allocation, so whoever holds the result also keeps
// alive the slots that CLI11 writes to.
struct State {
  ParsedCommandLine parsed;
  RawArgs raw;
};

// Empty text counts as not given, so an optional argument that was left out becomes an unset
// qualifier in the query.
std::optional<std::string> opt(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// Fills the fields by position, so the query structs must keep the order name, module, unit.
template <class T> T refQuery(const RawArgs& r) {
  return T{r.name, opt(r.module), opt(r.unit)};
}

template <class T> T pointQuery(const RawArgs& r) {
  T q;
  q.hieFile = r.hieFile;
  q.start = Position{r.point.at(0), r.point.at(1)};
  if (r.point.size() == 4) q.end = Position{r.point[2], r.point[3]};
  return q;
}

} // namespace

// CLI11 keeps references into the shared State, and the callbacks hold a plain pointer to it. The
// caller must therefore hold on to the returned pointer for as long as `app` may still parse. The
// options hold their defaults from the start, but `command` stays unset until a subcommand's
// callback has run.
std::shared_ptr<const ParsedCommandLine>
configureCommandLine(CLI::App& app, const std::string& defaultDatabase, bool colourDefault) {
  auto state = std::make_shared<State>();
  State* s = state.get();
  // The defaults go in before the options are registered, because capture_default_str records the
  // value the variable has at that moment for the help text.
  s->parsed.options.database = defaultDatabase;
  s->parsed.options.colour = colourDefault;
  Options& o = s->parsed.options;
  RawArgs& r = s->raw;

  app.add_option("-D,--database", o.database, "References database")->capture_default_str();
  app.add_flag("--trace", o.trace, "Print SQL queries being executed");
  app.add_flag("-q,--quiet", o.quiet, "Don't print progress messages");
  // A name with a leading `!` is a negated flag in CLI11: --no-colour stores false in the same
  // variable where --colour stores true.
  app.add_flag("--colour,--color,!--no-colour,!--no-color", o.colour,
               "Coloured output (default: " + std::string(colourDefault ? "on" : "off") + ")");
  // Parsed into the raw slot and not into the optional, so `finish` can tell an absent option from
  // `-C 0`.
  app.add_option("-C,--context", r.context, "Number of lines of context for source spans")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--reindex", o.reindex, "Re-index files whose stored hash is current");
  app.add_flag("--keep-missing", o.keepMissing, "Keep rows of source files that no longer exist");
  app.require_subcommand(1);
  // Must be set before the subcommands are added, since a CLI11 subcommand takes this setting over
  // from its parent when it is created.
  app.fallthrough(); // the options may also follow the command

  // The common end of each subcommand's callback. CLI11 runs these callbacks once the option
  // values are converted, so a `-C` written after the command is seen here as well.
  auto finish = [s](Command c) {
    if (s->raw.context >= 0) s->parsed.options.context = s->raw.context;
    s->parsed.command = std::move(c);
  };

  app.add_subcommand("init", "Initialise the database")->callback([finish] { finish(Init{}); });

  auto* index = app.add_subcommand(
      "index", "Index .hie files (directories are searched for .hie and .hie-boot files)");
  index->add_option("paths", r.paths, "FILES/DIRS...")->required();
  // The paths are read through `s` when the callback runs; at configuration time the vector is
  // still empty.
  index->callback([finish, s] { finish(Index{s->raw.paths}); });

  // The helper itself may capture by reference because it is used only within this function. The
  // callback it registers runs later, after the locals are gone, and so copies `finish`, `s` and
  // `make`.
  auto addRef = [&](const char* name, const char* help, auto make) {
    auto* sub = app.add_subcommand(name, help);
    sub->add_option("name", r.name, "NAME")->required();
    sub->add_option("module", r.module, "MODULE");
    sub->add_option("-u,--unit", r.unit, "UNIT");
    sub->callback([finish, s, make] { finish(make(s->raw)); });
  };
  // Each `make` wraps its query in a Command, which lets one helper and one `finish` serve
  // different query types.
  addRef("name-refs", "Lookup references of value MODULE.NAME",
         [](const RawArgs& a) { return Command(refQuery<NameRefs>(a)); });
  addRef("type-refs", "Lookup references of type MODULE.NAME",
         [](const RawArgs& a) { return Command(refQuery<TypeRefs>(a)); });
  addRef("name-def", "Lookup definition of value MODULE.NAME",
         [](const RawArgs& a) { return Command(refQuery<NameDef>(a)); });
  addRef("type-def", "Lookup definition of type MODULE.NAME",
         [](const RawArgs& a) { return Command(refQuery<TypeDef>(a)); });

  auto addPoint = [&](const char* name, const char* help, auto make) {
    auto* sub = app.add_subcommand(name, help);
    // A path that doesn't exist is refused while parsing, before a database is opened.
    sub->add_option("hie", r.hieFile, "HIE file")->required()->check(CLI::ExistingFile);
    // The count check lets three numbers through, which the callback then refuses. Zero is refused
    // as well, so lines and columns count from 1.
    sub->add_option("position", r.point, "LINE COL [ENDLINE ENDCOL]")
        ->required()
        ->expected(2, 4)
        ->check(CLI::PositiveNumber);
    sub->callback([finish, s, make] {
      // An end needs both its line and its column: `3 5 3` passes the range of two to four values
      // but is stopped here and reported as a usage error of the parse.
      if (s->raw.point.size() != 2 && s->raw.point.size() != 4)
        throw CLI::ValidationError("position", "give LINE COL or LINE COL ENDLINE ENDCOL");
      finish(make(s->raw));
    });
  };
  addPoint("point-refs", "Find references for the symbol at a point in a .hie file",
           [](const RawArgs& a) { return Command(pointQuery<PointRefs>(a)); });
  addPoint("point-types", "List the types at a point in a .hie file",
           [](const RawArgs& a) { return Command(pointQuery<PointTypes>(a)); });
  addPoint("point-defs", "Find definitions for the symbol at a point in a .hie file",
           [](const RawArgs& a) { return Command(pointQuery<PointDefs>(a)); });
  addPoint("point-info", "Print the AST nodes at a point in a .hie file",
           [](const RawArgs& a) { return Command(pointQuery<PointInfo>(a)); });

  app.add_subcommand("ls", "List all indexed modules")->callback([finish] { finish(LsMods{}); });
  auto* exports = app.add_subcommand("ls-exports", "List the exports of a module");
  exports->add_option("module", r.exportsModule, "MODULE")->required();
  exports->callback([finish, s] { finish(LsExports{s->raw.exportsModule}); });
  auto* rm = app.add_subcommand("rm", "Remove files or modules from the index");
  // Paths and module names arrive in one list; the runner works out which is which for each
  // target.
  rm->add_option("targets", r.targets, "FILES/MODULES...")->required();
  rm->callback([finish, s] { finish(Rm{s->raw.targets}); });
  app.add_subcommand("gc", "Remove rows of missing files and unused type names")
      ->callback([finish] { finish(Gc{}); });
  // The aliasing constructor: the pointer refers to `parsed` but shares ownership of the whole
  // State, so the raw slots live as long as the result does.
  return std::shared_ptr<const ParsedCommandLine>(state, &state->parsed);
}

// --- Running ----------------------------------------------------------------------

namespace {

// Carries out one command on an open database. Thread-safety: one thread.
class Runner {
public:
  // Keeps references to all four arguments, which must outlive the runner. The cache gets its
  // known keys here, before a file is read through it.
  Runner(HieDb& db, const Options& o, std::ostream& out, std::ostream& err)
      : db_(db), o_(o), out_(out), err_(err) {
    projectKeys(cache_);
  }

  // Only reports: runCommand has already opened the file and created the schema by the time a
  // command reaches the runner.
  Status operator()(const Init&) {
    note(fmt::format("Initialised {}", db_.path()));
    return success();
  }

  // Collects the files first, then indexes them one by one, then cleans up. A file that fails is
  // counted and passed over, so one bad file doesn't keep the others out of the index.
  Status operator()(const Index& c) {
    std::vector<std::string> files;
    for (const auto& p : c.paths) {
      std::error_code ec;
      // A path that is not a directory, or can't be examined, is taken as a file whatever its
      // extension; addRefsFrom then decides about it.
      if (fs::is_directory(p, ec)) {
        for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
             it.increment(ec))
          if (it->is_regular_file(ec) &&
              (it->path().extension() == ".hie" || it->path().extension() == ".hie-boot"))
            files.push_back(it->path().string());
      } else {
        files.push_back(p);
      }
    }
    // Directory iteration has no fixed order; sorting makes the numbering and the order of work
    // the same from run to run. Duplicates stay in the list, as when a file is named both directly
    // and through its directory.
    std::sort(files.begin(), files.end());
    // One cache serves all files of this run. It is separate from `cache_`, which the point
    // queries use, and so needs its own known keys.
    ghc::NameCache cache;
    projectKeys(cache);
    std::size_t indexed = 0, unchanged = 0, failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto r = addRefsFrom(db_, files[i], cache, o_.reindex);
      if (!r) {
        if (r.error().isBusy()) return r.error(); // the host retries the command
        // Failures are printed even with --quiet, which silences only the notes.
        ++failed;
        err_ << fmt::format("Failed to index {}: {}\n", files[i], r.error().text());
        continue;
      }
      if (r.value() == IndexOutcome::Indexed) {
        ++indexed;
        note(fmt::format("[{}/{}] Indexed {}", i + 1, files.size(), files[i]));
      } else {
        ++unchanged;
        note(fmt::format("[{}/{}] Unchanged {}", i + 1, files.size(), files[i]));
      }
    }
    // Missing files go first: their type references are deleted with them, and only then can the
    // names that nothing uses any more be collected.
    if (!o_.keepMissing)
      if (auto gone = deleteMissingRealFiles(db_); !gone) return gone.error();
    if (auto gc = garbageCollectTypeNames(db_); !gc) return gc.error();
    note(fmt::format("Indexed {} files, {} unchanged, {} failed", indexed, unchanged, failed));
    // The command fails if even one file did, though the others have been processed and the
    // cleanup is done. With 2 failures among 10 files the error reads "2 of 10 files could not be
    // indexed".
    if (failed)
      return Error{ErrorKind::HieRead, 0,
                   fmt::format("{} of {} files could not be indexed", failed, files.size())};
    return success();
  }

  Status operator()(const NameRefs& c) { return refs(parseOcc(c.name), c.module, c.unit); }
  // Goes through findTypeRefs and not through `refs`, since the uses of type names are looked up
  // separately from ordinary references.
  Status operator()(const TypeRefs& c) {
    auto rows = findTypeRefs(db_, false, typeOcc(c.name), c.module, c.unit, {});
    if (!rows) return rows.error();
    for (const auto& r : rows.value())
      location(r.module, r.row.span);
    return success();
  }
  Status operator()(const NameDef& c) { return defs(parseOcc(c.name), c.module, c.unit); }
  Status operator()(const TypeDef& c) { return defs(typeOcc(c.name), c.module, c.unit); }

  // Every name at the point is looked up in turn under its own module and unit. A name without a
  // module can't be looked up that way and is only noted; the first failing lookup ends the
  // command.
  Status operator()(const PointRefs& c) {
    auto file = load(c.hieFile);
    if (!file) return file.error();
    for (const auto& n : namesAtPoint(file.value(), c.start, c.end)) {
      if (!n.nameModule) {
        note(fmt::format("{} is local to the file", n.nameOccName.occNameFS.view()));
        continue;
      }
      note(fmt::format("Name {} at module {}", n.nameOccName.occNameFS.view(),
                       ghc::moduleString(*n.nameModule)));
      auto st = refs(occOf(n.nameOccName), n.nameModule->moduleName.moduleNameFS.str(),
                     ghc::unitString(n.nameModule->moduleUnit));
      if (!st) return st;
    }
    return success();
  }

  Status operator()(const PointTypes& c) {
    auto file = load(c.hieFile);
    if (!file) return file.error();
    for (auto t : typesAtPoint(file.value(), c.start, c.end))
      out_ << renderType(file.value().hie_types, t) << "\n";
    return success();
  }

  // Names with a module are looked up in the index; local ones are answered from the file itself,
  // through the span stored in the name. A local name without a real source span prints nothing.
  Status operator()(const PointDefs& c) {
    auto file = load(c.hieFile);
    if (!file) return file.error();
    for (const auto& n : namesAtPoint(file.value(), c.start, c.end)) {
      if (!n.nameModule) {
        // A local name: its own span in this file.
        if (const auto* s = std::get_if<ghc::RealSrcSpan>(&n.nameSrcSpan)) {
          // Only the source path is filled in. The empty module name makes `location` leave that
          // column out.
          ModuleRow here;
          here.srcFile = s->srcSpanFile.str();
          location(here, Span{s->srcSpanStartLine, s->srcSpanStartCol, s->srcSpanEndLine,
                              s->srcSpanEndCol});
        }
        continue;
      }
      const std::string mod = n.nameModule->moduleName.moduleNameFS.str();
      auto rows =
          findDef(db_, occOf(n.nameOccName), mod, ghc::unitString(n.nameModule->moduleUnit));
      if (!rows) return rows.error();
      // The exact unit is tried first. If it has no definition, the search is repeated for the
      // module in any unit, so a module indexed under a different unit is still found.
      if (rows.value().empty()) rows = findDef(db_, occOf(n.nameOccName), mod, std::nullopt);
      if (!rows) return rows.error();
      // A miss is only a note here, as several names can lie at one point; `defs`, which answers
      // for one name, returns an error instead.
      if (rows.value().empty())
        note(fmt::format("No definition of {} from {} in the index", n.nameOccName.occNameFS.view(),
                         mod));
      for (const auto& r : rows.value())
        location(r.module, r.row.span);
    }
    return success();
  }

  Status operator()(const PointInfo& c) {
    auto file = load(c.hieFile);
    if (!file) return file.error();
    out_ << describePoint(file.value(), c.start, c.end);
    return success();
  }

  // One module per line with tabs between the columns; "-" fills the last one when no source path
  // is stored, so the number of columns stays the same.
  Status operator()(const LsMods&) {
    auto mods = getAllIndexedMods(db_);
    if (!mods) return mods.error();
    for (const auto& m : mods.value())
      out_ << fmt::format("{}\t{}\t{}\t{}\n", paint(m.moduleName, "1"), m.unit, m.hieFile,
                          m.srcFile.value_or("-"));
    return success();
  }

  Status operator()(const LsExports& c) {
    auto rows = getExportsForModule(db_, c.module);
    if (!rows) return rows.error();
    // An empty export list alone is ambiguous, so the module is looked up too: one that is indexed
    // but exports nothing succeeds with no output, and only an unknown one is an error.
    auto known = lookupModule(db_, c.module);
    if (!known) return known.error();
    if (rows.value().empty() && known.value().empty())
      return Error{ErrorKind::Usage, 0, fmt::format("module {} is not indexed", c.module)};
    for (const auto& e : rows.value()) {
      out_ << fmt::format("{}\t{}", occText(e.occ), e.moduleName);
      if (e.parent) out_ << fmt::format("\tparent {}", occText(*e.parent));
      out_ << "\n";
    }
    return success();
  }

  // Each target is tried as a path first and as a module name only if that removed nothing. A
  // module name may match several rows, for instance in different units, and all of them are
  // removed. A target that matches nothing is reported, but the command goes on and still
  // succeeds.
  Status operator()(const Rm& c) {
    for (const auto& t : c.targets) {
      std::size_t removed = 0;
      auto direct = deleteFileFromIndex(db_, t);
      if (!direct) return direct.error();
      removed += direct.value();
      if (removed == 0) {
        auto mods = lookupModule(db_, t);
        if (!mods) return mods.error();
        for (const auto& m : mods.value()) {
          auto r = deleteFileFromIndex(db_, m.hieFile);
          if (!r) return r.error();
          removed += r.value();
        }
      }
      if (removed == 0)
        err_ << fmt::format("No file or module {} in the index\n", t);
      else
        note(fmt::format("Removed {} ({} files)", t, removed));
    }
    return success();
  }

  // Runs the same two cleanup steps as the end of an index run, in the same order. With
  // --keep-missing the first is left out and the message counts 0 files.
  Status operator()(const Gc&) {
    std::size_t files = 0;
    if (!o_.keepMissing) {
      auto gone = deleteMissingRealFiles(db_);
      if (!gone) return gone.error();
      files = gone.value();
    }
    auto names = garbageCollectTypeNames(db_);
    if (!names) return names.error();
    note(fmt::format("Removed {} missing files and {} unused type names", files, names.value()));
    return success();
  }

private:
  // A bare name is forced into the type namespace: "Maybe" has no colon as its second character. A
  // name written with a one-letter prefix, such as "t:Maybe", keeps the namespace parseOcc gave
  // it.
  static Occ typeOcc(const std::string& name) {
    Occ o = parseOcc(name);
    if (name.size() < 2 || name[1] != ':') o.space = ghc::NameSpace::TcClsName;
    return o;
  }

  // Finding no references is a valid answer: nothing is printed and the status is success.
  Status refs(const Occ& occ, const std::optional<std::string>& mod,
              const std::optional<std::string>& unit) {
    auto rows = findReferences(db_, false, occ, mod, unit, {});
    if (!rows) return rows.error();
    for (const auto& r : rows.value())
      location(r.module, r.row.span);
    return success();
  }

  // Unlike `refs`, an empty result is an error here, so a caller can tell an unknown name from a
  // found one by the status.
  Status defs(const Occ& occ, const std::optional<std::string>& mod,
              const std::optional<std::string>& unit) {
    auto rows = findDef(db_, occ, mod, unit);
    if (!rows) return rows.error();
    if (rows.value().empty())
      return Error{ErrorKind::Usage, 0, fmt::format("no definition of {} found", occText(occ))};
    for (const auto& r : rows.value())
      location(r.module, r.row.span);
    return success();
  }

  // A stale file of another compiler beside the project's (a cache kept
  // from before the compiler changed) must not claim a fresh cache.
  void projectKeys(ghc::NameCache& cache) const {
    // With an unset or unknown version the cache is left as it is.
    if (auto v = ghc::knownKeyVersion(o_.ghcVersion)) cache.useKnownKeys(*v);
  }

  // The reader's error is turned into this library's own kind, keeping its text. On success the
  // file is moved out of the result, which saves copying a large tree.
  Result<ghc::HieFile> load(const std::string& path) {
    auto r = ghc::readHieFile(path, cache_);
    if (!r) return Error{ErrorKind::HieRead, 0, r.error().text()};
    return std::move(r.value().hie_file_result);
  }

  std::string paint(const std::string& text, const char* code) const {
    return o_.colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : text;
  }

  // Notes go to the error stream, which keeps the output stream to the answers alone for a program
  // that reads them.
  void note(const std::string& text) {
    if (!o_.quiet) err_ << text << "\n";
  }

  // "file:line:col-line:col", the module when there is no source, then the
  // context lines when asked for.
  void location(const ModuleRow& m, const Span& s) {
    // Without a source path the `.hie` path is printed in its place, and no context follows, as
    // there is no text to show.
    const std::string file = m.srcFile.value_or(m.hieFile);
    out_ << fmt::format("{}:{}:{}-{}:{}", paint(file, "35"), s.startLine, s.startCol, s.endLine,
                        s.endCol);
    if (!m.moduleName.empty()) out_ << fmt::format(" {}", paint(m.moduleName, "1"));
    out_ << "\n";
    if (!o_.context || !m.srcFile) return;
    std::ifstream in(*m.srcFile);
    std::string line;
    const int from = std::max(1, s.startLine - *o_.context), to = s.endLine + *o_.context;
    // Lines before `from` must still be read to keep the count right. A source that can't be
    // opened, or ends early, just yields fewer lines or none.
    for (int n = 1; std::getline(in, line) && n <= to; ++n)
      if (n >= from) out_ << fmt::format("{:>5} | {}\n", n, line);
  }

  HieDb& db_;
  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  // Shared by the files `load` reads; primed by the constructor.
  ghc::NameCache cache_;
};

} // namespace

// Opens the database anew for each call and closes it on return, so no state is carried from one
// command to the next except what is in the file.
Status runCommand(const std::string& libdir, const Options& options, const Command& command,
                  std::ostream& out, std::ostream& err) {
  (void)libdir;
  if (options.database.empty()) return Error{ErrorKind::Usage, 0, "no database path given"};
  auto db = HieDb::open(options.database);
  if (!db) return db.error();
  // Set after the opening, so the statements run by `open` are not printed, while those of
  // initConn and of the command are.
  if (options.trace)
    db.value().conn().setTrace([&err](std::string_view sqlText) { err << sqlText << "\n"; });
  if (auto st = initConn(db.value()); !st) return st;
  Runner runner(db.value(), options, out, err);
  // The visit needs an overload of the runner for each alternative, so a command type without one
  // fails to compile here.
  return std::visit(runner, command);
}

} // namespace hiedb
