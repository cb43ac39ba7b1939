// Collecting a `.hie` file's rows and writing them; index maintenance.
#include "hiedb/Index.hpp"

#include "ghc/HieRead.hpp"
#include "hiedb/TypeNames.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

namespace hiedb {

// Turns one loaded `.hie` file into rows and stores them in the index. addRefsFrom compares the
// file's hash with the stored one, reads the file and hands it to addRefsFromLoaded, which has
// collectRows build a FileRows in memory and then lets writeRows store it inside a savepoint. The
// Collector takes definitions, declarations, references and type references from a walk over the
// AST and the exports from a second pass. The module row must be filled before the Collector runs,
// because the rows it writes copy `hieFile` from there. The remaining functions prune what is
// already stored.
bool isBinding(const ghc::ContextInfo& c) {
  // A record field binds only where it is declared; its other contexts answer false here and never
  // reach the tests below.
  if (const auto* r = std::get_if<ghc::RecField>(&c))
    return r->context == ghc::RecFieldContext::RecFieldDecl;
  return std::holds_alternative<ghc::ValBind>(c) || std::holds_alternative<ghc::PatternBind>(c) ||
         std::holds_alternative<ghc::Decl>(c) || std::holds_alternative<ghc::ClassTyDecl>(c);
}

namespace fs = std::filesystem;

namespace {

Span spanOf(const ghc::RealSrcSpan& s) {
  return Span{s.srcSpanStartLine, s.srcSpanStartCol, s.srcSpanEndLine, s.srcSpanEndCol};
}

// Makes a path absolute against the current directory and folds `.` and `..` as text, without
// resolving symbolic links, so `/p/x/../A.hie` and `/p/A.hie` become the same key. When the path
// cannot be made absolute it comes back unchanged.
std::string absolutePath(const std::string& p) {
  std::error_code ec;
  auto a = fs::absolute(fs::path(p), ec);
  return ec ? p : a.lexically_normal().string();
}

bool isEvidence(const ghc::ContextInfo& c) {
  return std::holds_alternative<ghc::EvidenceVarBind>(c) ||
         std::holds_alternative<ghc::EvidenceVarUse>(c);
}

// The span of the whole declaration that a binding context carries.
std::optional<ghc::RealSrcSpan> declarationSpan(const ghc::ContextInfo& c) {
  if (const auto* v = std::get_if<ghc::ValBind>(&c)) return v->span;
  if (const auto* p = std::get_if<ghc::PatternBind>(&c)) return p->span;
  if (const auto* d = std::get_if<ghc::Decl>(&c)) return d->span;
  if (const auto* k = std::get_if<ghc::ClassTyDecl>(&c)) return k->span;
  if (const auto* r = std::get_if<ghc::RecField>(&c))
    if (r->context == ghc::RecFieldContext::RecFieldDecl) return r->span;
  // The kinds handled above are the ones isBinding accepts, so a plain use or an evidence context
  // adds no declaration row. A kind added to one function belongs in the other too.
  return std::nullopt;
}

// Walks one file's trees and exports into its rows. Thread-safety: one thread.
class Collector {
public:
  // Keeps references to both arguments, so they must outlive the collector.
  Collector(const ghc::HieFile& file, FileRows& out)
      : file_(file), out_(out), typeNames_(file.hie_types) {}

  // Walks with an explicit stack instead of recursion, so a deeply nested tree cannot exhaust the
  // call stack. The stacked pointers stay valid because the file is not changed during the walk.
  void run() {
    for (const auto& [path, root] : file_.hie_asts.getAsts) {
      std::vector<const ghc::HieAST*> stack{&root};
      while (!stack.empty()) {
        const ghc::HieAST* node = stack.back();
        stack.pop_back();
        for (const auto& [origin, info] : node->sourcedNodeInfo.getSourcedNodeInfo)
          if (origin == ghc::NodeOrigin::SourceInfo) visit(info, node->nodeSpan);
        // Pushed in reverse so that the first child is popped first: children A, B go on as B, A,
        // and A's whole subtree is visited before B. This source order decides which occurrence of
        // a name counts as its first.
        for (auto it = node->nodeChildren.rbegin(); it != node->nodeChildren.rend(); ++it)
          stack.push_back(&*it);
      }
    }
    collectExports();
  }

private:
  // Writes the rows for one node's identifiers. An external name gets a reference row even where
  // it is bound, so a definition also shows up among its own references.
  void visit(const ghc::NodeInfo& info, const ghc::RealSrcSpan& nodeSpan) {
    for (const auto& [ident, details] : info.nodeIdentifiers) {
      const auto* name = std::get_if<ghc::Name>(&ident);
      if (!name) continue;
      const auto& ctx = details.identInfo;
      // The emptiness test is needed because all_of is true for an empty range; without it a name
      // that has no contexts would be dropped as if it were evidence.
      if (!ctx.empty() && std::all_of(ctx.begin(), ctx.end(), isEvidence)) continue;
      // Local names stop here: rows are looked up by module and unit, which such names lack, and
      // the next line dereferences the module.
      if (!name->isExternalName() || !name->nameModule) continue;
      const ghc::Module& mod = *name->nameModule;
      const Occ occ = occOf(name->nameOccName);
      out_.refs.push_back(RefRow{out_.module.hieFile, occ, mod.moduleName.moduleNameFS.str(),
                                 ghc::unitString(mod.moduleUnit), spanOf(nodeSpan)});
      const bool binding = std::any_of(ctx.begin(), ctx.end(), isBinding);
      // Only names of this file's own module are defined here; a binding context on a name from
      // another module leaves just the reference row.
      if (binding && mod == file_.hie_module) {
        // The binding occurrence's own span: the name table's span of a type or
        // class method covers its whole declaration.
        if (defined_.insert(name->nameUnique).second)
          out_.defs.push_back(DefRow{out_.module.hieFile, occ, spanOf(nodeSpan)});
        // Each context may carry a span of its own, so one name can have several declaration rows
        // but a single definition row. Two contexts that both carry 10:1-14:20 for the same name
        // add one row.
        for (const auto& c : ctx)
          if (auto d = declarationSpan(c))
            if (declared_.insert({name->nameUnique, spanOf(*d)}).second)
              out_.decls.push_back(DeclRow{out_.module.hieFile, occ, spanOf(*d)});
      }
      // Type references: the types of binders, not of plain uses.
      const bool useOnly = std::all_of(ctx.begin(), ctx.end(), [](const ghc::ContextInfo& c) {
        return std::holds_alternative<ghc::Use>(c);
      });
      // An identifier without contexts counts as a plain use as well, since all_of holds for an
      // empty range.
      if (useOnly || !details.identType) continue;
      for (const ghc::Name* t : typeNames_.namesIn(*details.identType)) {
        // findTypeRefs answers for type and class names alone and relies on this filter.
        if (t->nameOccName.occNameSpace != ghc::NameSpace::TcClsName || !t->nameModule) continue;
        const Span s = spanOf(nodeSpan);
        // A type such as `Int -> Int` mentions Int twice but gives one row for the binder's span;
        // the same type at another span gives another row.
        if (!typeRefSeen_.insert({t->nameUnique, s}).second) continue;
        out_.typeRefs.push_back(TypeRefRow{out_.module.hieFile, occOf(t->nameOccName),
                                           t->nameModule->moduleName.moduleNameFS.str(),
                                           ghc::unitString(t->nameModule->moduleUnit), s});
      }
    }
  }

  // A name without a module is credited to the exporting module. A re-exported name keeps its
  // defining module, so the row's module may differ from the file's.
  ExportRow exportRow(const ghc::Name& n, std::optional<Occ> parent) const {
    const ghc::Module& mod = n.nameModule ? *n.nameModule : file_.hie_module;
    return ExportRow{out_.module.hieFile,
                     occOf(n.nameOccName),
                     mod.moduleName.moduleNameFS.str(),
                     ghc::unitString(mod.moduleUnit),
                     std::move(parent),
                     n.nameOccName.occNameSpace == ghc::NameSpace::DataName};
  }

  // Children carry their parent only when the parent is exported with them
  // (it is then the first piece); the parent's own row comes last.
  void collectExports() {
    for (const auto& avail : file_.hie_exports) {
      if (const auto* a = std::get_if<ghc::Avail>(&avail)) {
        out_.exports.push_back(exportRow(a->name, std::nullopt));
        continue;
      }
      const auto& tc = std::get<ghc::AvailTC>(avail);
      // With pieces T, A, B under the name T, A and B get T as parent and T's own row follows.
      // With only A in the pieces, A is written without a parent. The emptiness test guards
      // front().
      const bool parentExported = !tc.pieces.empty() && tc.pieces.front() == tc.name;
      const std::optional<Occ> parent =
          parentExported ? std::optional<Occ>(occOf(tc.name.nameOccName)) : std::nullopt;
      for (std::size_t i = parentExported ? 1 : 0; i < tc.pieces.size(); ++i)
        out_.exports.push_back(exportRow(tc.pieces[i], parent));
      for (const auto& f : tc.fields)
        out_.exports.push_back(exportRow(f.flSelector, parent));
      if (parentExported) out_.exports.push_back(exportRow(tc.name, std::nullopt));
    }
  }

  const ghc::HieFile& file_;
  FileRows& out_;
  TypeNames typeNames_;
  // Uniques of names that already have a definition row; the first binding occurrence in walk
  // order wins.
  std::unordered_set<std::uint64_t> defined_;
  std::set<std::pair<std::uint64_t, Span>> declared_;
  std::set<std::pair<std::uint64_t, Span>> typeRefSeen_;
};

// Appends the span as start line, start column, end line, end column, so the INSERT statements
// that use it must end with sl, sc, el, ec.
std::vector<sql::Value> spanValues(std::vector<sql::Value> head, const Span& s) {
  head.insert(head.end(), {s.startLine, s.startCol, s.endLine, s.endCol});
  return head;
}

// Called once per row on a statement that writeRows prepared once, so the SQL is not parsed again
// for each row.
Status runPrepared(sql::Statement& stmt, const std::vector<sql::Value>& values) {
  if (auto st = stmt.bind(values); !st) return st;
  return stmt.run();
}

// Must run inside the caller's savepoint: it returns at the first error with the earlier
// statements already carried out, and only a rollback undoes them.
Status writeRows(sql::Connection& conn, const FileRows& rows) {
  const ModuleRow& m = rows.module;
  // Besides this `.hie` path, the second condition drops a row left by another `.hie` file for the
  // same real source: if `/old/A.hie` was indexed for `/p/A.hs`, indexing `/new/A.hie` for that
  // source removes the old row. Without a real source only the path counts.
  if (auto st = conn.run("DELETE FROM mods WHERE hieFile = ?1 OR (?2 IS NOT NULL AND is_real = 1 "
                         "AND ?3 = 1 AND hs_src = ?2)",
                         {m.hieFile, m.srcFile, m.isReal});
      !st)
    return st;
  if (auto st =
          conn.run("INSERT INTO mods (hieFile, mod, unit, is_boot, hs_src, is_real, hash) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {m.hieFile, m.moduleName, m.unit, m.isBoot, m.srcFile, m.isReal, m.hash.hex()});
      !st)
    return st;

  auto defs = conn.prepare(
      "INSERT INTO defs (hieFile, ns, occ, sl, sc, el, ec) VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (!defs) return defs.error();
  for (const auto& d : rows.defs)
    if (auto st =
            runPrepared(defs.value(),
                        spanValues({d.hieFile, static_cast<int>(d.occ.space), d.occ.name}, d.span));
        !st)
      return st;

  auto decls = conn.prepare(
      "INSERT INTO decls (hieFile, ns, occ, sl, sc, el, ec) VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (!decls) return decls.error();
  for (const auto& d : rows.decls)
    if (auto st =
            runPrepared(decls.value(),
                        spanValues({d.hieFile, static_cast<int>(d.occ.space), d.occ.name}, d.span));
        !st)
      return st;

  auto refs = conn.prepare("INSERT INTO refs (hieFile, ns, occ, mod, unit, sl, sc, el, ec) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!refs) return refs.error();
  for (const auto& r : rows.refs)
    if (auto st = runPrepared(refs.value(), spanValues({r.hieFile, static_cast<int>(r.occ.space),
                                                        r.occ.name, r.moduleName, r.unit},
                                                       r.span));
        !st)
      return st;

  // The update sets `occ` to the value it already has. It is there for RETURNING, which gives no
  // row under DO NOTHING, so an existing name would not answer its id.
  auto typeName =
      conn.prepare("INSERT INTO typenames (occ, mod, unit) VALUES (?, ?, ?) "
                   "ON CONFLICT (occ, mod, unit) DO UPDATE SET occ = excluded.occ RETURNING id");
  if (!typeName) return typeName.error();
  auto typeRef =
      conn.prepare("INSERT INTO typerefs (id, hieFile, sl, sc, el, ec) VALUES (?, ?, ?, ?, ?, ?)");
  if (!typeRef) return typeRef.error();
  // Ids already fetched for this file, so that a type mentioned many times is upserted once.
  std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> ids;
  for (const auto& t : rows.typeRefs) {
    auto key = std::make_tuple(t.occ.name, t.moduleName, t.unit);
    auto it = ids.find(key);
    if (it == ids.end()) {
      if (auto st = typeName.value().bind({t.occ.name, t.moduleName, t.unit}); !st) return st;
      auto row = typeName.value().step();
      if (!row) return row.error();
      if (!row.value()) return Error{ErrorKind::Sqlite, 0, "type name insert answered no id"};
      // Read before run() moves the statement on, since a column value belongs to the current row.
      const std::int64_t id = typeName.value().integer(0);
      if (auto st = typeName.value().run(); !st) return st;
      it = ids.emplace(std::move(key), id).first;
    }
    if (auto st = runPrepared(typeRef.value(), spanValues({it->second, t.hieFile}, t.span)); !st)
      return st;
  }

  auto exports = conn.prepare("INSERT INTO exports (hieFile, ns, occ, mod, unit, parent_ns, "
                              "parent_occ, is_datacon) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!exports) return exports.error();
  for (const auto& e : rows.exports) {
    // Both stay unset for an export without a parent; getExportsForModule takes a NULL parent_ns
    // to mean none.
    sql::Value pns, pocc;
    if (e.parent) {
      pns = static_cast<int>(e.parent->space);
      pocc = e.parent->name;
    }
    if (auto st =
            runPrepared(exports.value(), {e.hieFile, static_cast<int>(e.occ.space), e.occ.name,
                                          e.moduleName, e.unit, pns, pocc, e.isDatacon});
        !st)
      return st;
  }
  return success();
}

} // namespace

// Stores `hiePath` as given; addRefsFromLoaded makes it absolute first.
FileRows collectRows(const std::string& hiePath, const SourceFile& src, const Fingerprint& hash,
                     const ghc::HieFile& file) {
  FileRows rows;
  ModuleRow& m = rows.module;
  m.hieFile = hiePath;
  m.moduleName = file.hie_module.moduleName.moduleNameFS.str();
  m.unit = ghc::unitString(file.hie_module.moduleUnit);
  m.isBoot = file.hie_hs_file.ends_with("-boot");
  if (const auto* r = std::get_if<RealFile>(&src)) {
    m.srcFile = r->path;
    m.isReal = true;
  } else {
    m.srcFile = std::get<FakeFile>(src).path;
  }
  m.hash = hash;
  Collector(file, rows).run();
  return rows;
}

Status addRefsFromLoaded(HieDb& db, const std::string& hiePath, const SourceFile& src,
                         const Fingerprint& hash, const ghc::HieFile& file) {
  // The rows are complete before the savepoint opens, so it spans the writes alone.
  const FileRows rows = collectRows(absolutePath(hiePath), src, hash, file);
  auto sp = sql::Savepoint::begin(db.conn());
  if (!sp) return sp.error();
  if (auto st = writeRows(db.conn(), rows); !st) return st; // the savepoint rolls back
  return sp.value().commit();
}

Result<IndexOutcome> addRefsFrom(HieDb& db, const std::string& hiePath, ghc::NameCache& cache,
                                 bool reindex) {
  const std::string path = absolutePath(hiePath);
  // Hashed before reading: if the file is rewritten in between, the older hash is stored and the
  // next call sees a difference and indexes it again.
  auto hash = fileHash(path);
  if (!hash) return hash.error();
  if (!reindex) {
    std::optional<std::string> stored;
    // `stored` stays empty for a file not yet indexed, which then goes on to be read.
    auto st = db.conn().query("SELECT hash FROM mods WHERE hieFile = ?", {path},
                              [&](const sql::Statement& s) { stored = s.text(0); });
    if (!st) return st.error();
    if (stored && *stored == hash.value().hex()) return IndexOutcome::Unchanged;
  }
  auto hie = ghc::readHieFile(path, cache);
  if (!hie) return Error{ErrorKind::HieRead, 0, hie.error().text()};
  const ghc::HieFile& file = hie.value().hie_file_result;
  std::error_code ec;
  const std::string src = absolutePath(file.hie_hs_file);
  // A source that is missing or cannot be checked is stored without a path, so a lookup by source
  // path will not find this file.
  SourceFile source =
      fs::is_regular_file(src, ec) ? SourceFile(RealFile{src}) : SourceFile(FakeFile{std::nullopt});
  if (auto st = addRefsFromLoaded(db, path, source, hash.value(), file); !st) return st.error();
  return IndexOutcome::Indexed;
}

Result<std::size_t> deleteFileFromIndex(HieDb& db, const std::string& path) {
  const std::string abs = absolutePath(path);
  // Tries the path both as given and made absolute, because addRefsFromLoaded stores a source path
  // just as its caller passed it. No match answers 0, not an error.
  auto st = db.conn().run("DELETE FROM mods WHERE hieFile IN (?1, ?2) OR hs_src IN (?1, ?2)",
                          {path, abs});
  if (!st) return st.error();
  return static_cast<std::size_t>(db.conn().changes());
}

// Gathers the paths first and deletes afterwards, so the table is not changed while the query is
// still reading it.
Result<std::size_t> deleteMissingRealFiles(HieDb& db) {
  std::vector<std::string> gone;
  auto st = db.conn().query("SELECT hieFile, hs_src FROM mods WHERE is_real = 1", {},
                            [&](const sql::Statement& s) {
                              std::error_code ec;
                              // When the check itself fails, for instance for lack of permission,
                              // `ec` is set and the file keeps its rows.
                              if (!s.isNull(1) && !fs::exists(s.text(1), ec) && !ec)
                                gone.push_back(s.text(0));
                            });
  if (!st) return st.error();
  if (gone.empty()) return std::size_t{0};
  auto sp = sql::Savepoint::begin(db.conn());
  if (!sp) return sp.error();
  // An error here leaves the savepoint uncommitted, which also undoes the deletions already made.
  for (const auto& hie : gone)
    if (auto d = db.conn().run("DELETE FROM mods WHERE hieFile = ?", {hie}); !d) return d.error();
  if (auto c = sp.value().commit(); !c) return c.error();
  return gone.size();
}

// Type names are shared between files, so removing one file does not delete them directly. Run
// this after removals; a name dropped here is inserted again when a file next refers to it.
Result<std::size_t> garbageCollectTypeNames(HieDb& db) {
  auto st = db.conn().run("DELETE FROM typenames WHERE NOT EXISTS "
                          "(SELECT 1 FROM typerefs WHERE typerefs.id = typenames.id)",
                          {});
  if (!st) return st.error();
  return static_cast<std::size_t>(db.conn().changes());
}

} // namespace hiedb
