// Reading the workspace index: definitions of a name, references of a name and
// of a type, workspace symbols by text, the indexed modules, a module's
// exports and the row stored for a source or `.hie` file. Rows come joined
// with their module's row, ordered by file and position.
#pragma once

#include "hiedb/HieDb.hpp"
#include "hiedb/Rows.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace hiedb {

// Definitions of `occ` in modules named `moduleName` (any module when absent)
// of `unit` (any unit when absent).
Result<std::vector<WithModule<DefRow>>> findDef(HieDb& db, const Occ& occ,
                                                const std::optional<std::string>& moduleName,
                                                const std::optional<std::string>& unit);

// Occurrences of the name `occ` defined in `moduleName` of `unit` (either may be
// absent: any), leaving out files whose source path is in `excludedSources`.
// With `realOnly`, only files indexed from real source files answer.
Result<std::vector<WithModule<RefRow>>>
findReferences(HieDb& db, bool realOnly, const Occ& occ,
               const std::optional<std::string>& moduleName, const std::optional<std::string>& unit,
               const std::vector<std::string>& excludedSources);

// Places whose binders' types mention the type constructor or class `occ`,
// with the same selection as `findReferences`.
Result<std::vector<WithModule<TypeRefRow>>>
findTypeRefs(HieDb& db, bool realOnly, const Occ& occ, const std::optional<std::string>& moduleName,
             const std::optional<std::string>& unit,
             const std::vector<std::string>& excludedSources);

inline constexpr std::size_t kSearchLimit = 200;

// Definitions whose name contains `text` (ASCII letters compared without
// case; every character of `text`, '%' and '_' included, stands for itself),
// at most `limit` rows.
Result<std::vector<WithModule<DefRow>>> searchDef(HieDb& db, const std::string& text,
                                                  std::size_t limit = kSearchLimit);

// Every indexed file's row, by module name.
Result<std::vector<ModuleRow>> getAllIndexedMods(HieDb& db);

// The exports of the modules named `moduleName` (of `unit` when given).
Result<std::vector<ExportRow>> getExportsForModule(HieDb& db, const std::string& moduleName,
                                                   const std::optional<std::string>& unit = {});

// The row of the file indexed from source path `srcFile`.
Result<std::optional<ModuleRow>> lookupHieFileFromSource(HieDb& db, const std::string& srcFile);
// The row of the indexed `.hie` file `hieFile`.
Result<std::optional<ModuleRow>> lookupHieFile(HieDb& db, const std::string& hieFile);
// The rows of the modules named `moduleName` (of `unit` when given).
Result<std::vector<ModuleRow>> lookupModule(HieDb& db, const std::string& moduleName,
                                            const std::optional<std::string>& unit = {});

// Escapes `text` for a LIKE pattern with ESCAPE '\'.
std::string escapeLike(const std::string& text);

} // namespace hiedb
