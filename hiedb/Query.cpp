// The index's queries; every value is a bound parameter.
#include "hiedb/Query.hpp"

#include <filesystem>
#include <fmt/format.h>

namespace hiedb {

namespace {

// Looks up rows in the index tables and turns them into structs. Queries that report a module
// select these columns, and moduleAt reads them back by position, so this list, its offset in each
// SELECT and the reader must change together; the mods table must also be called `m`. An optional
// filter is bound as NULL, which makes its `?n IS NULL OR` test true, so one SQL text serves with
// and without it. Rows are gathered in the query callback and given up if the query fails.
constexpr const char* kModCols = "m.hieFile, m.mod, m.unit, m.is_boot, m.hs_src, m.is_real, m.hash";

// `c` is the index of the first module column. findDef selects six columns of its own, 0 to 5, so
// it passes 6.
ModuleRow moduleAt(const sql::Statement& s, int c) {
  ModuleRow m;
  m.hieFile = s.text(c);
  m.moduleName = s.text(c + 1);
  m.unit = s.text(c + 2);
  m.isBoot = s.integer(c + 3) != 0;
  m.srcFile = s.optionalText(c + 4);
  m.isReal = s.integer(c + 5) != 0;
  // A hash that does not parse becomes a default Fingerprint, so one bad value does not fail the
  // whole query.
  m.hash = Fingerprint::fromHex(s.text(c + 6)).value_or(Fingerprint{});
  return m;
}

// Expects the four columns in the order sl, sc, el, ec, starting at `c`.
Span spanAt(const sql::Statement& s, int c) {
  return Span{static_cast<std::int32_t>(s.integer(c)), static_cast<std::int32_t>(s.integer(c + 1)),
              static_cast<std::int32_t>(s.integer(c + 2)),
              static_cast<std::int32_t>(s.integer(c + 3))};
}

// Expects the name space and then the name. The number is the enum value that writeRows stored, so
// renumbering NameSpace would change the meaning of existing index files.
Occ occAt(const sql::Statement& s, int c) {
  return Occ{static_cast<ghc::NameSpace>(s.integer(c)), s.text(c + 1)};
}

// " AND (m.hs_src IS NULL OR m.hs_src NOT IN (?, ?, ...))" for `n` paths.
std::string exclusion(std::size_t n) {
  if (n == 0) return {};
  std::string marks;
  for (std::size_t i = 0; i < n; ++i)
    marks += i ? ", ?" : "?";
  // The NULL test keeps modules without a source path: in SQL, `NULL NOT IN (...)` is NULL rather
  // than true, and those rows would vanish as soon as a single path is excluded.
  return fmt::format(" AND (m.hs_src IS NULL OR m.hs_src NOT IN ({}))", marks);
}

// Must give the same result as the function that Index.cpp applies before storing a `.hie` path,
// or lookupHieFile would miss the file.
std::string absolutePath(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

} // namespace

// Makes a text match itself in a LIKE pattern: `a_b%` becomes `a\_b\%`. The backslash is escaped
// too, as it would otherwise act on the character after it.
std::string escapeLike(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::vector<WithModule<DefRow>>> findDef(HieDb& db, const Occ& occ,
                                                const std::optional<std::string>& moduleName,
                                                const std::optional<std::string>& unit) {
  std::vector<WithModule<DefRow>> out;
  // The module filter applies to the file that holds the definition. Parameters are numbered
  // because ?3 and ?4 each appear twice but are bound once.
  const std::string q = fmt::format(
      "SELECT d.ns, d.occ, d.sl, d.sc, d.el, d.ec, {} FROM defs d JOIN mods m USING (hieFile) "
      "WHERE d.occ = ?1 AND d.ns = ?2 AND (?3 IS NULL OR m.mod = ?3) "
      "AND (?4 IS NULL OR m.unit = ?4) ORDER BY m.mod, m.hieFile, d.sl, d.sc",
      kModCols);
  auto st = db.conn().query(q, {occ.name, static_cast<int>(occ.space), moduleName, unit},
                            [&](const sql::Statement& s) {
                              ModuleRow m = moduleAt(s, 6);
                              // Copies `m.hieFile`, so it has to come before `m` is moved into the
                              // result.
                              DefRow d{m.hieFile, occAt(s, 0), spanAt(s, 2)};
                              out.push_back({std::move(d), std::move(m)});
                            });
  if (!st) return st.error();
  return out;
}

Result<std::vector<WithModule<RefRow>>>
findReferences(HieDb& db, bool realOnly, const Occ& occ,
               const std::optional<std::string>& moduleName, const std::optional<std::string>& unit,
               const std::vector<std::string>& excludedSources) {
  std::vector<WithModule<RefRow>> out;
  // The module and unit filters test r.mod and r.unit, where the name comes from, and not the
  // module in which the reference stands. With ?5 at 0 the test for real sources is switched off.
  const std::string q = fmt::format(
      "SELECT r.ns, r.occ, r.mod, r.unit, r.sl, r.sc, r.el, r.ec, {} FROM refs r "
      "JOIN mods m USING (hieFile) WHERE r.occ = ?1 AND r.ns = ?2 AND (?3 IS NULL OR r.mod = ?3) "
      "AND (?4 IS NULL OR r.unit = ?4) AND (?5 = 0 OR m.is_real = 1){} "
      "ORDER BY m.hs_src, m.hieFile, r.sl, r.sc, r.el, r.ec",
      kModCols, exclusion(excludedSources.size()));
  std::vector<sql::Value> values{occ.name, static_cast<int>(occ.space), moduleName, unit, realOnly};
  // SQLite numbers a plain `?` one above the highest parameter so far. The exclusion marks follow
  // ?5, so two excluded paths are parameters 6 and 7 and must come right after the five fixed
  // values, in order.
  values.insert(values.end(), excludedSources.begin(), excludedSources.end());
  auto st = db.conn().query(q, values, [&](const sql::Statement& s) {
    ModuleRow m = moduleAt(s, 8);
    RefRow r{m.hieFile, occAt(s, 0), s.text(2), s.text(3), spanAt(s, 4)};
    out.push_back({std::move(r), std::move(m)});
  });
  if (!st) return st.error();
  return out;
}

Result<std::vector<WithModule<TypeRefRow>>>
findTypeRefs(HieDb& db, bool realOnly, const Occ& occ, const std::optional<std::string>& moduleName,
             const std::optional<std::string>& unit,
             const std::vector<std::string>& excludedSources) {
  std::vector<WithModule<TypeRefRow>> out;
  if (occ.space != ghc::NameSpace::TcClsName) return out; // only type names are stored
  const std::string q = fmt::format(
      "SELECT n.occ, n.mod, n.unit, t.sl, t.sc, t.el, t.ec, {} FROM typerefs t "
      "JOIN typenames n ON n.id = t.id JOIN mods m ON m.hieFile = t.hieFile "
      "WHERE n.occ = ?1 AND (?2 IS NULL OR n.mod = ?2) AND (?3 IS NULL OR n.unit = ?3) "
      "AND (?4 = 0 OR m.is_real = 1){} ORDER BY m.hs_src, m.hieFile, t.sl, t.sc, t.el, t.ec",
      kModCols, exclusion(excludedSources.size()));
  std::vector<sql::Value> values{occ.name, moduleName, unit, realOnly};
  // There are four fixed values here, as the name space is not bound, so the excluded paths start
  // at parameter 5.
  values.insert(values.end(), excludedSources.begin(), excludedSources.end());
  auto st = db.conn().query(q, values, [&](const sql::Statement& s) {
    ModuleRow m = moduleAt(s, 7);
    // The typenames table has no name space column; the constant restores the one that indexing
    // filtered on.
    TypeRefRow r{m.hieFile, Occ{ghc::NameSpace::TcClsName, s.text(0)}, s.text(1), s.text(2),
                 spanAt(s, 3)};
    out.push_back({std::move(r), std::move(m)});
  });
  if (!st) return st.error();
  return out;
}

Result<std::vector<WithModule<DefRow>>> searchDef(HieDb& db, const std::string& text,
                                                  std::size_t limit) {
  std::vector<WithModule<DefRow>> out;
  // The C++ literal yields a single backslash as the escape character, the one escapeLike puts in.
  // LIKE ignores ASCII case by default, so `map` also finds `fooMap`.
  const std::string q = fmt::format(
      "SELECT d.ns, d.occ, d.sl, d.sc, d.el, d.ec, {} FROM defs d JOIN mods m USING (hieFile) "
      "WHERE d.occ LIKE ? ESCAPE '\\' ORDER BY d.occ, m.mod, d.sl LIMIT ?",
      kModCols);
  // An empty text gives the pattern `%%`, which matches every name, so only the limit bounds the
  // answer.
  auto st = db.conn().query(q, {"%" + escapeLike(text) + "%", static_cast<std::int64_t>(limit)},
                            [&](const sql::Statement& s) {
                              ModuleRow m = moduleAt(s, 6);
                              DefRow d{m.hieFile, occAt(s, 0), spanAt(s, 2)};
                              out.push_back({std::move(d), std::move(m)});
                            });
  if (!st) return st.error();
  return out;
}

Result<std::vector<ModuleRow>> getAllIndexedMods(HieDb& db) {
  std::vector<ModuleRow> out;
  auto st = db.conn().query(
      fmt::format("SELECT {} FROM mods m ORDER BY m.mod, m.unit, m.hieFile", kModCols), {},
      [&](const sql::Statement& s) { out.push_back(moduleAt(s, 0)); });
  if (!st) return st.error();
  return out;
}

Result<std::vector<ExportRow>> getExportsForModule(HieDb& db, const std::string& moduleName,
                                                   const std::optional<std::string>& unit) {
  std::vector<ExportRow> out;
  // Filters on the exporting module, while e.mod is the module the name comes from and differs for
  // a re-export. Ordering by rowid keeps the order of insertion, with children ahead of their
  // parent.
  auto st = db.conn().query(
      "SELECT e.hieFile, e.ns, e.occ, e.mod, e.unit, e.parent_ns, e.parent_occ, e.is_datacon "
      "FROM exports e JOIN mods m USING (hieFile) WHERE m.mod = ?1 AND (?2 IS NULL OR m.unit = ?2) "
      "ORDER BY e.rowid",
      {moduleName, unit}, [&](const sql::Statement& s) {
        ExportRow e;
        e.hieFile = s.text(0);
        e.occ = occAt(s, 1);
        e.moduleName = s.text(3);
        e.unit = s.text(4);
        // Reads parent_ns and parent_occ together, which writeRows sets as a pair.
        if (!s.isNull(5)) e.parent = occAt(s, 5);
        e.isDatacon = s.integer(7) != 0;
        out.push_back(std::move(e));
      });
  if (!st) return st.error();
  return out;
}

// Compares the path just as given, and addRefsFrom stores absolute source paths, so a relative one
// will not match those. If several modules share the path, one indexed from a real file is
// preferred.
Result<std::optional<ModuleRow>> lookupHieFileFromSource(HieDb& db, const std::string& srcFile) {
  std::optional<ModuleRow> out;
  auto st = db.conn().query(
      fmt::format("SELECT {} FROM mods m WHERE m.hs_src = ? ORDER BY m.is_real DESC LIMIT 1",
                  kModCols),
      {srcFile}, [&](const sql::Statement& s) { out = moduleAt(s, 0); });
  if (!st) return st.error();
  return out;
}

// Stored `.hie` paths are absolute, so the second alternative finds a file named relative to the
// current directory. `out` stays empty when neither matches.
Result<std::optional<ModuleRow>> lookupHieFile(HieDb& db, const std::string& hieFile) {
  std::optional<ModuleRow> out;
  auto st = db.conn().query(
      fmt::format("SELECT {} FROM mods m WHERE m.hieFile IN (?, ?)", kModCols),
      {hieFile, absolutePath(hieFile)}, [&](const sql::Statement& s) { out = moduleAt(s, 0); });
  if (!st) return st.error();
  return out;
}

// Gives a list because one module name can occur in several units, or in several `.hie` files of
// one unit. An unknown module gives an empty list, not an error.
Result<std::vector<ModuleRow>> lookupModule(HieDb& db, const std::string& moduleName,
                                            const std::optional<std::string>& unit) {
  std::vector<ModuleRow> out;
  auto st = db.conn().query(
      fmt::format("SELECT {} FROM mods m WHERE m.mod = ?1 AND (?2 IS NULL OR m.unit = ?2) "
                  "ORDER BY m.unit, m.hieFile",
                  kModCols),
      {moduleName, unit}, [&](const sql::Statement& s) { out.push_back(moduleAt(s, 0)); });
  if (!st) return st.error();
  return out;
}

} // namespace hiedb
