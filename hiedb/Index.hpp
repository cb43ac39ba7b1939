// Writing the workspace index: the rows one `.hie` file contributes (module,
// definitions, declarations, references, type references, exports), stored in
// one transaction that replaces the file's earlier rows, and the maintenance
// operations (removing one file, removing files whose source is gone, dropping
// unused type names).
#pragma once

#include "ghc/HieTypes.hpp"
#include "hiedb/HieDb.hpp"
#include "hiedb/Rows.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace hiedb {

// Everything one `.hie` file puts into the index, before it is written.
// Thread-safety: plain value.
struct FileRows {
  ModuleRow module;
  std::vector<DefRow> defs;
  std::vector<DeclRow> decls;
  std::vector<RefRow> refs;
  std::vector<TypeRefRow> typeRefs;
  std::vector<ExportRow> exports;
};

// Whether an occurrence in this context binds the name there (a definition
// row), not a use, an import or a signature.
bool isBinding(const ghc::ContextInfo& c);

// The rows of `file`, read from its ASTs (source nodes only) and exports.
FileRows collectRows(const std::string& hiePath, const SourceFile& src, const Fingerprint& hash,
                     const ghc::HieFile& file);

// Indexes a loaded `.hie` file: its earlier rows (by `.hie` path, and those of
// another `.hie` file for the same real source file) are replaced, all in one
// savepoint, so the file is either fully indexed or not at all. The `.hie`
// path is stored absolute.
Status addRefsFromLoaded(HieDb& db, const std::string& hiePath, const SourceFile& src,
                         const Fingerprint& hash, const ghc::HieFile& file);

// What `addRefsFrom` did with one file.
enum class IndexOutcome { Indexed, Unchanged };

// Reads and indexes the `.hie` file at `hiePath`; a file whose stored hash is
// its current one is skipped unless `reindex`. The source is the file the
// `.hie` file names (relative names against the current directory): a real
// file when it exists, else no source.
Result<IndexOutcome> addRefsFrom(HieDb& db, const std::string& hiePath, ghc::NameCache& cache,
                                 bool reindex = false);

// Removes the rows of the file whose `.hie` path or source path is `path`;
// answers how many files were removed.
Result<std::size_t> deleteFileFromIndex(HieDb& db, const std::string& path);

// Removes the rows of files indexed from real source files that no longer
// exist; answers how many files were removed.
Result<std::size_t> deleteMissingRealFiles(HieDb& db);

// Removes type names that no type reference mentions; answers how many.
Result<std::size_t> garbageCollectTypeNames(HieDb& db);

} // namespace hiedb
