// Package databases, unit visibility and module lookup; see Packages.hpp.
#include "ghc/Packages.hpp"

#include "ghc/ModLocation.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>

namespace ghc {
namespace {

namespace fs = std::filesystem;

// Turns package registrations into unit records, works out which databases apply and in what
// order, and answers which unit a module name comes from. Text passes through fields and words
// into parseUnitInfo, and readPackageDatabase collects the units and keeps a list of the
// registrations it could not use. packageDbStack orders the database paths from bottom to top, the
// order in which UnitState::build expects the databases so that later ones shadow earlier ones.
// build merges, prunes and then applies the package flags; the lookups only read the result. byId_
// and visible_ hold indices into units_, so they are valid only for its final order.
bool isSpace(char c) {
  // The cast matters: std::isspace is undefined for negative values, which a plain char holds for
  // non-ASCII bytes on many platforms.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The result is a view into the argument's characters, so it must not outlive them; text of white
// space alone gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// The fields of a description: name -> value with continuation lines.
std::map<std::string, std::string> fields(std::string_view text) {
  std::map<std::string, std::string> out;
  // Points at the value of the field being read. Elements of a std::map do not move when others
  // are inserted, so the pointer survives new keys.
  std::string* current = nullptr;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line that starts in the first column opens a field, and an indented one continues the
    // field before it. A first-column line without a colon is dropped and leaves `current` as it
    // was; a blank line does not end a field.
    if (!line.empty() && !isSpace(line.front())) {
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string key(line.substr(0, colon));
        // Keys are stored in lower case, so parseUnitInfo must ask for them in lower case.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A repeated key starts over: the later value replaces the earlier one.
        current = &out[key];
        *current = std::string(trim(line.substr(colon + 1)));
      }
    } else if (current && !trim(line).empty()) {
      // The newline keeps words of adjacent lines apart. "depends:" followed by indented "a" and
      // "b" gives "a\nb", with no leading newline because the first value was empty.
      if (!current->empty()) current->push_back('\n');
      current->append(trim(line));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Words separated by white space or commas; "quoted strings" are one word.
std::vector<std::string> words(std::string_view v) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < v.size()) {
    // Runs of separators are skipped one by one, so "a, ,b" gives two words and no empty one; only
    // a quoted "" gives an empty word.
    if (isSpace(v[i]) || v[i] == ',') {
      ++i;
      continue;
    }
    std::string w;
    if (v[i] == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        // A backslash makes the next character literal, so \" does not close the string.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        w.push_back(v[i]);
      }
      // Steps over the closing quote. If the quote was never closed, i ends one past the size,
      // which the outer condition still handles.
      ++i;
    } else {
      while (i < v.size() && !isSpace(v[i]) && v[i] != ',')
        w.push_back(v[i++]);
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string substitute(std::string s, const fs::path& pkgroot, const fs::path& topdir) {
  auto replace = [&](std::string_view var, const std::string& by) {
    // The search resumes behind the inserted text, so a replacement that contains the variable
    // itself is not expanded again and the loop ends.
    for (std::size_t at = s.find(var); at != std::string::npos; at = s.find(var, at + by.size()))
      s.replace(at, var.size(), by);
  };
  // The closing brace is part of the variable, so "${pkgroot}" cannot match inside
  // "${pkgrooturl}". With a pkgroot of /opt/ghc, "${pkgroot}/lib" becomes "/opt/ghc/lib".
  replace("${pkgrooturl}", "file://" + pkgroot.string());
  replace("${pkgroot}", pkgroot.string());
  // Without a topdir the variable stays in the text rather than turning into a path that starts at
  // the root.
  if (!topdir.empty()) replace("$topdir", topdir.string());
  return s;
}

// A package argument: "name", "name-1.2" or an id, with an optional
// renaming "(A as B, C)".
struct PackageArg {
  std::string target;
  // Maps the new name to the name in the unit. Unset means all the unit's modules under their own
  // names; an empty map means none of them.
  std::optional<std::map<std::string, std::string>> renaming;
};

// "base (Data.List as L, Data.Char)" gives the target "base" and the renaming {L: Data.List,
// Data.Char: Data.Char}. A missing closing parenthesis is tolerated: the list then runs to the end
// of the argument.
PackageArg parsePackageArg(std::string_view arg) {
  PackageArg out;
  std::size_t paren = arg.find('(');
  out.target = std::string(trim(arg.substr(0, paren)));
  if (paren == std::string_view::npos) return out;
  std::string_view inside = arg.substr(paren + 1);
  inside = inside.substr(0, inside.find(')'));
  // Set before any item is read, so "base ()" gives an empty map and not an unset one; `offered`
  // treats the two as opposites.
  out.renaming.emplace();
  std::size_t start = 0;
  while (start <= inside.size()) {
    std::size_t comma = inside.find(',', start);
    std::string_view item =
        trim(inside.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!item.empty()) {
      std::size_t as = item.find(" as ");
      if (as == std::string_view::npos)
        (*out.renaming)[std::string(item)] = std::string(item);
      else
        (*out.renaming)[std::string(trim(item.substr(as + 4)))] =
            std::string(trim(item.substr(0, as)));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A bare name can match several versions of a package, so callers have to be ready for more than
// one unit.
bool matchesPackage(const UnitInfo& u, std::string_view target) {
  return u.name == target || u.nameVersion() == target || u.id == target;
}

// Compares dotted versions numerically: "0.10" is newer than "0.9".
bool olderVersion(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view v) {
    std::vector<long> out;
    long cur = 0;
    bool any = false;
    for (char c : v) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        cur = cur * 10 + (c - '0');
        // Tells a part with digits from an empty one, so an empty version gives no parts at all
        // and is older than "0".
        any = true;
      } else if (c == '.') {
        out.push_back(cur);
        cur = 0;
        any = false;
      }
    }
    if (any) out.push_back(cur);
    return out;
  };
  // Vectors compare part by part, and a version that is a prefix of another is the older: "1.2" is
  // {1, 2}, before "1.2.0" as {1, 2, 0}. Equal versions answer false both ways, which build uses
  // to let the later unit win a tie.
  return parts(a) < parts(b);
}

} // namespace

// Fails only when the name is missing or when neither "id" nor "key" has a value; other absent
// fields become empty strings, empty lists or false. pkgroot and topdir affect only the fields
// read as paths.
Outcome<UnitInfo> parseUnitInfo(std::string_view text, const fs::path& pkgroot,
                                const fs::path& topdir) {
  auto f = fields(text);
  UnitInfo u;
  auto one = [&](const char* k) {
    auto it = f.find(k);
    return it == f.end() ? std::string() : std::string(trim(it->second));
  };
  // With `paths` set, variables are replaced after the split into words, so a root directory with
  // a space in it does not break a path in two.
  auto list = [&](const char* k, bool paths) {
    std::vector<std::string> out;
    auto it = f.find(k);
    if (it == f.end()) return out;
    for (auto& w : words(it->second))
      out.push_back(paths ? substitute(w, pkgroot, topdir) : w);
    return out;
  };
  u.name = one("name");
  u.version = one("version");
  u.id = one("id");
  if (u.id.empty()) u.id = one("key");
  if (u.id.empty() || u.name.empty())
    return DriverError{"a unit description without a name or an id", ""};
  u.abi = one("abi");
  // Exactly "True" counts; an absent field or any other spelling gives false.
  u.exposed = one("exposed") == "True";
  u.trusted = one("trusted") == "True";
  auto exposed = list("exposed-modules", false);
  // `words` has dropped the commas, so a re-export shows only by "from" as the next word. "A from
  // p-1:B, C" arrives as A, from, p-1:B, C and gives a re-export of B from p-1 under the name A,
  // then the plain module C.
  for (std::size_t i = 0; i < exposed.size(); ++i) {
    if (i + 2 < exposed.size() && exposed[i + 1] == "from") {
      const std::string& from = exposed[i + 2];
      // Splitting at the last colon leaves earlier colons in the unit id. Without a colon the
      // whole word is the unit and the module keeps its offered name.
      std::size_t colon = from.rfind(':');
      ModuleReexport r{exposed[i], from.substr(0, colon),
                       colon == std::string::npos ? exposed[i] : from.substr(colon + 1)};
      u.reexports.push_back(std::move(r));
      // Together with the loop's own step this passes all three words of the re-export.
      i += 2;
    } else {
      u.exposedModules.push_back(exposed[i]);
    }
  }
  u.hiddenModules = list("hidden-modules", false);
  u.importDirs = list("import-dirs", true);
  u.libraryDirs = list("library-dirs", true);
  u.haddockInterfaces = list("haddock-interfaces", true);
  u.haddockHtml = list("haddock-html", true);
  u.depends = list("depends", false);
  return u;
}

// Accepts a directory of .conf files or a single file of descriptions. A registration that cannot
// be read or parsed is noted in `problems` and the rest still load; the call as a whole fails only
// if the directory cannot be listed or the file cannot be opened.
Outcome<PackageDatabase> readPackageDatabase(const fs::path& path, const fs::path& topdir) {
  PackageDatabase db;
  db.path = path;
  std::error_code ec;
  // The root is the directory that holds the database: /opt/lib for /opt/lib/package.conf.d. It is
  // made absolute so that the units' paths do not depend on the working directory later on.
  fs::path pkgroot = fs::absolute(path, ec).parent_path();
  auto readText = [](const fs::path& p) -> std::optional<std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto addFrom = [&](const fs::path& file, std::string_view text) {
    auto u = parseUnitInfo(text, pkgroot, topdir);
    if (!u) {
      db.problems.push_back({u.error().message, file.string()});
      return;
    }
    u.value().database = path;
    u.value().registration = file;
    db.units.push_back(std::move(u).value());
  };
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> confs;
    for (const auto& e : fs::directory_iterator(path, ec))
      if (e.path().extension() == ".conf") confs.push_back(e.path());
    if (ec) return DriverError{"cannot list the package database: " + ec.message(), path.string()};
    // Directory iteration has no defined order. Sorting fixes the order of the units, and build
    // breaks ties between equal versions by that order.
    std::sort(confs.begin(), confs.end());
    for (const auto& c : confs) {
      auto text = readText(c);
      if (!text)
        db.problems.push_back({"cannot read", c.string()});
      else
        addFrom(c, *text);
    }
    return db;
  }
  auto text = readText(path);
  if (!text) return DriverError{"no package database here", path.string()};
  std::string_view t = trim(*text);
  // An empty file or an empty list is a valid database without units, not an error.
  if (t.empty() || t == "[]") return db;
  std::size_t start = 0;
  while (start <= t.size()) {
    // Descriptions are divided by lines that start with "---". In "name: a\n---\nname: b" the
    // separator is found at 7, its line ends at 11 and the next chunk starts at 12.
    std::size_t sep = t.find("\n---", start);
    std::string_view chunk = t.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (!trim(chunk).empty()) addFrom(path, chunk);
    if (sep == std::string_view::npos) break;
    std::size_t nl = t.find('\n', sep + 1);
    // A separator on the last line has nothing after it; size + 1 ends the loop.
    start = nl == std::string_view::npos ? t.size() + 1 : nl + 1;
  }
  return db;
}

// Only builds the path, without looking whether it exists; packageDbStack checks that. Without
// HOME there is no user database.
std::optional<fs::path> userPackageDb(const GhcProbe& ghc) {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  std::string platform = ghc.infoValue("Target platform").value_or("x86_64-unknown-linux");
  // "x86_64-unknown-linux" -> "x86_64-linux"
  std::string arch = platform.substr(0, platform.find('-'));
  // The first and last parts of the platform are kept and the vendor falls out:
  // "aarch64-apple-darwin" with version 9.4.7 gives ~/.ghc/aarch64-darwin-9.4.7/package.conf.d.
  std::string os = platform.substr(platform.rfind('-') + 1);
  return fs::path(home) / ".ghc" / (arch + "-" + os + "-" + ghc.version) / "package.conf.d";
}

// Returns the paths bottom first. ghcPackagePath sets the starting stack and the flags then edit
// it in command-line order, so a flag can undo what the path brought in.
std::vector<fs::path> packageDbStack(const DynFlags& flags, const GhcProbe& ghc,
                                     std::optional<fs::path> userDb,
                                     std::optional<std::string> ghcPackagePath) {
  // Entries: empty optional path = the user database, marked separately.
  struct Ref {
    // The kind is kept until the end so that the flags against the user or global database remove
    // just those entries, and not a database given by path that happens to be the same one.
    enum { Global, User, Path } kind;
    fs::path path;
  };
  std::vector<Ref> refs = {{Ref::Global, {}}, {Ref::User, {}}};
  if (ghcPackagePath && !ghcPackagePath->empty()) {
    std::string_view p = *ghcPackagePath;
    // A trailing colon means "on top of the default databases". "/a:/b:" gives global, user, /b,
    // /a; "/a:/b" gives only /b, /a.
    bool onTop = p.back() == ':';
    if (onTop) p.remove_suffix(1);
    std::vector<Ref> listed;
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t colon = p.find(':', start);
      std::string_view d = p.substr(start, colon == std::string_view::npos ? colon : colon - start);
      // Empty entries, as in "/a::/b", are skipped, since an empty path would name no database.
      if (!d.empty()) listed.push_back({Ref::Path, fs::path(d)});
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    std::reverse(listed.begin(), listed.end()); // the first listed is on top
    if (!onTop) refs.clear();
    refs.insert(refs.end(), listed.begin(), listed.end());
  }
  // Each flag sees only the entries made so far: a database added after Clear stays, and User
  // after NoUser brings the user database back.
  for (const auto& db : flags.packageDbs) {
    switch (db.kind) {
    case PackageDbFlag::Kind::Path:
      refs.push_back({Ref::Path, db.path});
      break;
    case PackageDbFlag::Kind::Clear:
      refs.clear();
      break;
    case PackageDbFlag::Kind::NoUser:
      std::erase_if(refs, [](const Ref& r) { return r.kind == Ref::User; });
      break;
    case PackageDbFlag::Kind::NoGlobal:
      std::erase_if(refs, [](const Ref& r) { return r.kind == Ref::Global; });
      break;
    case PackageDbFlag::Kind::User:
      refs.push_back({Ref::User, {}});
      break;
    case PackageDbFlag::Kind::Global:
      refs.push_back({Ref::Global, {}});
      break;
    }
  }
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& r : refs) {
    if (r.kind == Ref::Global)
      out.push_back(ghc.globalPackageDb());
    else if (r.kind == Ref::User) {
      // A user database that does not exist is quite normal and is left out quietly. Databases
      // given by path go through unchecked, so a wrong one shows up when it is read.
      if (userDb && fs::exists(*userDb, ec)) out.push_back(*userDb);
    } else
      out.push_back(r.path);
  }
  return out;
}

// Divides the flags in two: the ids of home units named by PackageId flags, and the other flags in
// their original order. A Package flag stays among the others even if its argument equals a home
// unit's id.
std::pair<std::vector<std::string>, std::vector<PackageFlag>>
filterInplaceUnits(const std::vector<std::string>& homeUnits,
                   const std::vector<PackageFlag>& flags) {
  std::pair<std::vector<std::string>, std::vector<PackageFlag>> out;
  for (const auto& f : flags) {
    // The renaming is cut off first, so "foo-inplace (A as B)" still matches the home unit
    // "foo-inplace".
    std::string id = parsePackageArg(f.argument).target;
    if (f.kind == PackageFlag::Kind::PackageId &&
        std::find(homeUnits.begin(), homeUnits.end(), id) != homeUnits.end())
      out.first.push_back(id);
    else
      out.second.push_back(f);
  }
  return out;
}

// Counts the insertions, deletions, substitutions and swaps of neighbouring characters that turn
// one string into the other. d[i][j] is the distance between the first i characters of a and the
// first j of b; the zero row and column are pure insertions or deletions.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours costs 1 instead of two substitutions, so "Lsit" is 1 away from
      // "List". Both indices must be above 1, or the look two characters back would leave the
      // strings.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

namespace {

// GHC's pruning of a database (validateDatabase): units with missing
// dependencies, then units in dependency cycles, then the units
// -ignore-package names; each step takes with it every unit that depends on
// what it removes, and each removed unit lists its dependencies that are
// gone after that step.
std::vector<UnusableUnit> pruneDatabase(const std::vector<UnitInfo>& all, const DynFlags& flags) {
  using Reason = UnusableUnit::Reason;
  // Holds the units not yet removed, by id. The pointers go into `all`, which must stay unchanged
  // while this function runs.
  std::map<std::string, const UnitInfo*> present;
  // The dependency edges turned round, so that removing a unit finds its dependants without a scan
  // of the whole table.
  std::map<std::string, std::vector<std::string>> dependants;
  for (const auto& u : all) {
    present[u.id] = &u;
    for (const auto& d : u.depends)
      dependants[d].push_back(u.id);
  }
  std::vector<UnusableUnit> out;
  // Removes the units and everything built on them; answers what it removed.
  auto remove = [&](std::vector<std::string> ids) {
    std::vector<const UnitInfo*> removed;
    while (!ids.empty()) {
      std::string id = ids.front();
      ids.erase(ids.begin());
      auto it = present.find(id);
      // An id already removed is passed over. This ends the walk on cycles and on units reached by
      // two ways.
      if (it == present.end()) continue;
      removed.push_back(it->second);
      present.erase(it);
      auto rd = dependants.find(id);
      // Dependants go to the front, so a unit is followed by what is built on it: with b on a and
      // c on b, the ids {a, d} are removed as a, b, c, d.
      if (rd != dependants.end()) ids.insert(ids.begin(), rd->second.begin(), rd->second.end());
    }
    return removed;
  };
  auto record = [&](const std::vector<const UnitInfo*>& removed, Reason reason,
                    const std::set<std::string>& exempt = {}) {
    for (const UnitInfo* u : removed) {
      // Exempt units have been recorded already under another reason; without this they would
      // appear twice.
      if (exempt.count(u->id)) continue;
      UnusableUnit x{*u, reason, {}};
      for (const auto& d : u->depends)
        if (!present.count(d)) x.dependencies.push_back(d);
      out.push_back(std::move(x));
    }
  };
  // Ids are collected first and removed afterwards, because `remove` erases from the map this loop
  // walks. Only units that lack a direct dependency are needed here; `remove` reaches those
  // further up.
  std::vector<std::string> broken;
  for (const auto& [id, u] : present)
    if (std::any_of(u->depends.begin(), u->depends.end(),
                    [&](const std::string& d) { return !present.count(d); }))
      broken.push_back(id);
  record(remove(broken), Reason::BrokenDependencies);

  // A unit from which its own id can be reached again.
  std::vector<std::string> cyclic;
  // The walk starts from the unit's dependencies and not from the unit, so meeting its own id
  // proves a cycle. With a and b depending on each other and c on a, a and b are found here; c is
  // not, but goes with them as a dependant.
  for (const auto& [id, u] : present) {
    std::set<std::string> seen;
    std::vector<std::string> todo(u->depends.begin(), u->depends.end());
    bool loops = false;
    while (!todo.empty() && !loops) {
      std::string d = todo.back();
      todo.pop_back();
      if (d == id) loops = true;
      auto it = present.find(d);
      // `seen` keeps the walk finite when it enters a cycle that does not lead back to the
      // starting unit.
      if (it == present.end() || !seen.insert(d).second) continue;
      todo.insert(todo.end(), it->second->depends.begin(), it->second->depends.end());
    }
    if (loops) cyclic.push_back(id);
  }
  record(remove(cyclic), Reason::CyclicDependencies);

  // Only units that survived the first two steps can match, so a broken or cyclic unit keeps that
  // reason even if a flag names it. The search in `ignored` stops two flags from listing one unit
  // twice.
  std::vector<std::string> ignored;
  for (const auto& p : flags.packageFlags)
    if (p.kind == PackageFlag::Kind::IgnorePackage)
      for (const auto& [id, u] : present)
        if (matchesPackage(*u, p.argument) &&
            std::find(ignored.begin(), ignored.end(), id) == ignored.end())
          ignored.push_back(id);
  std::set<std::string> named(ignored.begin(), ignored.end());
  // Must come before `remove`, which erases these ids and would make `at` throw. If a is ignored
  // and b depends on it, a is recorded here and b by the next step, with a as its lost dependency.
  for (const auto& id : ignored)
    out.push_back(UnusableUnit{*present.at(id), Reason::IgnoredWithFlag, {}});
  record(remove(ignored), Reason::IgnoredDependencies, named);
  return out;
}

} // namespace

std::string unusableUnitText(const UnusableUnit& u) {
  using Reason = UnusableUnit::Reason;
  std::string out = "It is a member of the package \u2018" + u.unit.id + "\u2019\nwhich is ";
  switch (u.reason) {
  case Reason::IgnoredWithFlag:
    // Returns at once, as a unit ignored by name has no dependencies to list.
    return out + "ignored due to an -ignore-package flag";
  case Reason::BrokenDependencies:
    out += "unusable due to missing dependencies:";
    break;
  case Reason::CyclicDependencies:
    out += "unusable due to cyclic dependencies:";
    break;
  case Reason::IgnoredDependencies:
    out += "unusable because the -ignore-package flag was used to ignore at least one of its "
           "dependencies:";
    break;
  }
  std::string deps;
  for (const auto& d : u.dependencies)
    deps += (deps.empty() ? "" : " ") + d;
  return deps.empty() ? out : out + "\n  " + deps;
}

// The order of steps matters: merge, prune, choose the default visibility, then apply the flags. A
// flag that matches nothing leaves a message in errors_ and does not stop the build.
UnitState UnitState::build(const std::vector<PackageDatabase>& stack, const DynFlags& flags) {
  UnitState s;
  // Later databases shadow earlier ones unit by unit.
  for (const auto& db : stack)
    for (const auto& u : db.units) {
      // A shadowing unit takes over the slot of the one it replaces, so indices already in byId_
      // stay right and an id occurs once in units_.
      auto it = s.byId_.find(u.id);
      if (it != s.byId_.end())
        s.units_[it->second] = u;
      else {
        s.byId_[u.id] = s.units_.size();
        s.units_.push_back(u);
      }
    }
  // Pruning sees the merged set, so a unit may depend on one from another database of the stack.
  s.unusable_ = pruneDatabase(s.units_, flags);
  if (!s.unusable_.empty()) {
    std::set<std::string> gone;
    for (const auto& u : s.unusable_)
      gone.insert(u.unit.id);
    std::erase_if(s.units_, [&](const UnitInfo& u) { return gone.count(u.id) > 0; });
    // Erasing shifted the later units down, so the index is built anew. This has to happen before
    // visible_ is filled, which uses the same indices.
    s.byId_.clear();
    for (std::size_t i = 0; i < s.units_.size(); ++i)
      s.byId_[s.units_[i].id] = i;
  }

  // Hiding all packages switches off only the defaults, wherever the flag stands; units exposed by
  // other flags still become visible.
  bool hideAll = std::any_of(flags.packageFlags.begin(), flags.packageFlags.end(),
                             [](auto& p) { return p.kind == PackageFlag::Kind::HideAllPackages; });
  // By default the newest exposed version of each package is visible.
  if (!hideAll) {
    std::map<std::string, std::size_t> newest;
    for (std::size_t i = 0; i < s.units_.size(); ++i) {
      const auto& u = s.units_[i];
      if (!u.exposed) continue;
      auto it = newest.find(u.name);
      // Replaces the unit held so far unless this one is older: 1.10 takes over from 1.9, and of
      // two equal versions the later in units_ wins.
      if (it == newest.end() || !olderVersion(u.version, s.units_[it->second].version))
        newest[u.name] = i;
    }
    for (auto& [name, i] : newest)
      s.visible_[i] = Exposure{};
  }
  // Units made visible by a flag rather than by default. They are a subset of the visible ones:
  // both are set together and erased together.
  std::set<std::size_t> explicitlyExposed;
  for (const auto& p : flags.packageFlags) {
    bool expose = p.kind == PackageFlag::Kind::Package || p.kind == PackageFlag::Kind::PackageId;
    bool hide = p.kind == PackageFlag::Kind::HidePackage;
    if (!expose && !hide) continue;
    PackageArg arg = parsePackageArg(p.argument);
    std::optional<std::size_t> chosen;
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < s.units_.size(); ++i) {
      const auto& u = s.units_[i];
      // -package-id accepts only the exact id, while the other flags also match a name or a name
      // with version.
      bool match = p.kind == PackageFlag::Kind::PackageId ? u.id == arg.target
                                                          : matchesPackage(u, arg.target);
      if (!match) continue;
      matching.push_back(i);
      if (!chosen || !olderVersion(u.version, s.units_[*chosen].version)) chosen = i;
    }
    std::string spelled = p.kind == PackageFlag::Kind::PackageId ? "-package-id "
                          : hide                                 ? "-hide-package "
                                                                 : "-package ";
    if (matching.empty()) {
      s.errors_.push_back((hide ? "unknown package: " : "cannot satisfy " + spelled) + p.argument);
      continue;
    }
    if (hide) {
      // Hiding applies to every matching version, not just to the newest one in `chosen`.
      for (auto i : matching) {
        s.visible_.erase(i);
        explicitlyExposed.erase(i);
      }
      continue;
    }
    // Exposing one version hides the others not exposed by a flag.
    const std::string& name = s.units_[*chosen].name;
    // With foo-2.0 visible by default, "-package foo-1.0" leaves only 1.0. A further "-package
    // foo-2.0" shows both, because 1.0 is now marked as exposed by a flag.
    for (auto it = s.visible_.begin(); it != s.visible_.end();) {
      if (s.units_[it->first].name == name && !explicitlyExposed.count(it->first) &&
          it->first != *chosen)
        it = s.visible_.erase(it);
      else
        ++it;
    }
    // Overwrites an earlier exposure of the same unit, so the renaming of the last flag counts.
    s.visible_[*chosen] = Exposure{arg.renaming};
    explicitlyExposed.insert(*chosen);
  }
  return s;
}

// The pointer goes into units_ and is good only while this state lives unchanged. Hidden units are
// found too; pruned ones are not.
const UnitInfo* UnitState::lookupUnit(std::string_view id) const {
  auto it = byId_.find(std::string(id));
  return it == byId_.end() ? nullptr : &units_[it->second];
}

const UnitInfo* UnitState::lookupUnitAsNamed(std::string_view id) const {
  // An exact id always wins; the name is tried only for the few packages listed below, which can
  // be referred to without a version.
  if (const UnitInfo* u = lookupUnit(id)) return u;
  static constexpr std::string_view wiredIn[] = {
      "base", "ghc-prim", "ghc-bignum", "template-haskell", "rts", "ghc"};
  if (std::find(std::begin(wiredIn), std::end(wiredIn), id) == std::end(wiredIn)) return nullptr;
  // A visible unit of that name comes before a hidden one, so the answer agrees with what imports
  // see when several versions are installed.
  for (const auto& [i, e] : visible_)
    if (units_[i].name == id) return &units_[i];
  for (const auto& u : units_)
    if (u.name == id) return &u;
  return nullptr;
}

std::optional<std::string> UnitState::unitName(std::string_view id) const {
  const UnitInfo* u = lookupUnit(id);
  return u ? std::optional<std::string>(u->name) : std::nullopt;
}

// An unknown id answers false, just as a hidden unit does.
bool UnitState::isVisible(std::string_view id) const {
  auto it = byId_.find(std::string(id));
  return it != byId_.end() && visible_.count(it->second);
}

std::vector<const UnitInfo*> UnitState::units() const {
  std::vector<const UnitInfo*> out;
  for (const auto& u : units_)
    out.push_back(&u);
  return out;
}

std::vector<const UnitInfo*> UnitState::visibleUnits() const {
  std::vector<const UnitInfo*> out;
  for (const auto& [i, e] : visible_)
    out.push_back(&units_[i]);
  return out;
}

namespace {

// The modules a unit offers under an exposure: offered name -> (defining
// unit, name there).
std::vector<std::pair<std::string, std::pair<std::string, std::string>>>
offered(const UnitInfo& u, const std::optional<std::map<std::string, std::string>>& renaming) {
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> all;
  for (const auto& m : u.exposedModules)
    all.push_back({m, {u.id, m}});
  // A re-export keeps the unit that defines the module, not the one that offers it. lookupModule
  // relies on this to see that two units offer the same module.
  for (const auto& r : u.reexports)
    all.push_back({r.name, {r.fromUnit, r.originalName}});
  if (!renaming) return all;
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> out;
  // A renaming also restricts: modules it does not list are not offered, and a listed one the unit
  // lacks is silently left out. One module may appear under several new names.
  for (const auto& [newName, inUnit] : *renaming)
    for (const auto& a : all)
      if (a.first == inUnit) out.push_back({newName, a.second});
  return out;
}

} // namespace

std::vector<std::string> UnitState::visibleModuleNames() const {
  // The set removes names offered by more than one unit and returns them sorted.
  std::set<std::string> names;
  for (const auto& [i, e] : visible_)
    for (const auto& o : offered(units_[i], e.renaming))
      names.insert(o.first);
  return {names.begin(), names.end()};
}

// Tries the answers from best to weakest: found or ambiguous among visible units, then hidden
// package, hidden module, unusable unit, and last a list of similar names.
ModuleLookup UnitState::lookupModule(std::string_view moduleName,
                                     std::optional<std::string_view> package,
                                     std::string_view hiSuffix) const {
  auto qualifies = [&](const UnitInfo& u) {
    return !package || u.name == *package || u.nameVersion() == *package || u.id == *package;
  };
  // Distinct origins (defining unit, name there) and the units offering them.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> origins;
  // Offers are grouped by origin. If p re-exports a module of q and both are visible, there is one
  // origin offered by two units, so the import is not ambiguous.
  for (const auto& [i, e] : visible_) {
    if (!qualifies(units_[i])) continue;
    for (const auto& o : offered(units_[i], e.renaming))
      if (o.first == moduleName) origins[o.second].push_back(units_[i].id);
  }
  if (origins.size() == 1) {
    const auto& [unitId, name] = origins.begin()->first;
    // hiFile starts unset and stays so if the defining unit is not in the state or no import
    // directory has the file; the module still counts as found.
    lookup::Found found{unitId, name, std::nullopt};
    if (const UnitInfo* def = lookupUnit(unitId)) {
      fs::path rel = moduleNameSlashes(name);
      // `+=` joins text without a path separator, so the suffix is passed without its dot: "hi"
      // adds ".hi".
      rel += "." + std::string(hiSuffix);
      std::error_code ec;
      // The first import directory that has the file wins.
      for (const auto& dir : def->importDirs)
        if (fs::exists(fs::path(dir) / rel, ec)) {
          found.hiFile = fs::path(dir) / rel;
          break;
        }
    }
    return found;
  }
  if (origins.size() > 1) {
    lookup::Ambiguous amb;
    // Lists the units that offer the name, which may differ from those that define it.
    for (const auto& [origin, offeredBy] : origins)
      amb.unitIds.insert(amb.unitIds.end(), offeredBy.begin(), offeredBy.end());
    return amb;
  }
  lookup::HiddenPackage hiddenPkg;
  lookup::HiddenModule hiddenMod;
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const auto& u = units_[i];
    if (!qualifies(u)) continue;
    // Only units that are not visible are searched here, under their own module names, since a
    // hidden unit has no exposure to rename them.
    if (!visible_.count(i))
      for (const auto& o : offered(u, std::nullopt))
        if (o.first == moduleName) {
          hiddenPkg.unitIds.push_back(u.id);
          break;
        }
    if (std::find(u.hiddenModules.begin(), u.hiddenModules.end(), moduleName) !=
        u.hiddenModules.end())
      hiddenMod.unitIds.push_back(u.id);
  }
  if (!hiddenPkg.unitIds.empty()) return hiddenPkg;
  if (!hiddenMod.unitIds.empty()) return hiddenMod;
  // Hidden candidates say more than unusable ones, as in GHC's lookup.
  lookup::Unusable unusable;
  // Pruned units are no longer in units_, so they need a search of their own, in both their
  // offered and their hidden modules.
  for (const auto& x : unusable_) {
    if (!qualifies(x.unit)) continue;
    bool offers = std::find(x.unit.hiddenModules.begin(), x.unit.hiddenModules.end(), moduleName) !=
                  x.unit.hiddenModules.end();
    for (const auto& o : offered(x.unit, std::nullopt))
      offers = offers || o.first == moduleName;
    if (offers) unusable.units.push_back(x);
  }
  if (!unusable.units.empty()) return unusable;

  // GHC's fuzzy lookup: distance at most (length + 2) / 4, three at most,
  // closest first; visible modules before hidden ones at equal distance.
  std::size_t threshold = (moduleName.size() + 2) / 4;
  struct Scored {
    std::size_t distance;
    lookup::Suggestion s;
  };
  std::vector<Scored> scored;
  std::set<std::pair<std::string, std::string>> seen;
  // `qualifies` is not asked here, so an import limited to one package can get the same module
  // name from another unit as a suggestion, at distance 0.
  for (std::size_t i = 0; i < units_.size(); ++i) {
    auto v = visible_.find(i);
    bool visible = v != visible_.end();
    // A visible unit is compared under its renamed modules, the names an import would have to use;
    // a hidden one under its own.
    for (const auto& o : offered(units_[i], visible ? v->second.renaming : std::nullopt)) {
      // The distance is at least the difference in length: skip the table.
      std::size_t gap = o.first.size() > moduleName.size() ? o.first.size() - moduleName.size()
                                                           : moduleName.size() - o.first.size();
      if (gap > threshold || !seen.insert({o.first, units_[i].id}).second) continue;
      std::size_t d = editDistance(o.first, moduleName);
      // For "Data.Lsit" the limit is (9 + 2) / 4 = 2 in whole numbers, so "Data.List" at distance
      // 1 is taken. Names of one character get a limit of 0.
      if (d <= threshold) scored.push_back({d, {o.first, units_[i].id, visible}});
    }
  }
  // The stable sort leaves candidates equal in both respects in the order of units_, so the three
  // that are kept do not vary between runs.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.s.visible && !b.s.visible;
  });
  lookup::NotFound nf;
  for (std::size_t k = 0; k < scored.size() && k < 3; ++k)
    nf.suggestions.push_back(scored[k].s);
  return nf;
}

} // namespace ghc
