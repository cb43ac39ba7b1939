// The navigation queries the request handlers run: hover, definitions, type
// definitions, highlights, references and workspace symbols.
//
// The four position queries answer from the last stored AST of the file (a
// stale-but-fast read, which also queues a fresh build): the request's
// position goes back to the AST's document version through the AST's
// position mapping, and the answer's ranges come forward again, so that
// navigation keeps working while the user types and the module rebuilds. A
// position that has no exact translation (it lies in text typed since) gives
// no answer; answer ranges that do not translate are dropped. A location in
// another file moves with that file's own mapping.
//
// References run inside a build session (they want every open file's AST);
// workspace symbols read only the index.
//
// Index failures are values (`hiedb::Result`), for the handlers to answer
// as errors.
//
// Thread-safety: the IdeActions run on the caller's thread against the
// thread-safe extras; nothing is kept between calls.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Spans/AtPoint.hpp"
#include "hiedb/Result.hpp"
#include "lsp/ProtocolLanguage.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Actions {

using Shake::IdeAction;
using Spans::Locations;

// An answer that may be absent (nothing known at the position) or an index
// failure.
template <class T> using NavAnswer = hiedb::Result<std::optional<T>>;

// The hover's range (absent when it does not translate) and its markdown
// sections.
IdeAction<std::optional<Spans::Hover>> getAtPoint(lsp::NormalizedFilePath file, lsp::Position pos,
                                                  lsp::MarkupKind kind = lsp::MarkupKind::Markdown);

IdeAction<NavAnswer<Locations>> getDefinition(lsp::NormalizedFilePath file, lsp::Position pos);
IdeAction<NavAnswer<Locations>> getTypeDefinition(lsp::NormalizedFilePath file, lsp::Position pos);

IdeAction<std::optional<std::vector<lsp::DocumentHighlight>>>
highlightAtPoint(lsp::NormalizedFilePath file, lsp::Position pos);

// Inside a build session: the open files' occurrences (every file of
// interest with an AST, moved to its current text) and the index's of the
// other files. A file that is not of interest answers an empty list.
hiedb::Result<Locations> refsAtPoint(vesk::graph::Action& a, const lsp::NormalizedFilePath& file,
                                     lsp::Position pos);

// The index's definitions whose name holds the query, in the index's order.
IdeAction<hiedb::Result<std::vector<lsp::SymbolInformation>>> workspaceSymbols(std::string query);

// Where an indexed module without a source file would be shown: nowhere yet
// (its rows are dropped).
std::optional<lsp::Uri> lookupMod(const Shake::HieDbWriter& writer, const std::string& hieFile,
                                  const std::string& moduleName, const std::string& unit,
                                  bool isBoot);

// The locations, in order, moved to their files' current texts: `file`'s
// through `mapping`, another file's through the mapping of its own last AST
// (read stale-but-fast, which waits when it was never built). Locations
// that do not translate, or name no file, are dropped.
Locations mapLocationsToCurrent(Shake::ShakeExtras& extras, const PositionMapping& mapping,
                                const lsp::NormalizedFilePath& file, const Locations& locations);

} // namespace Ruvudizaraz::ODU::Core::Actions
