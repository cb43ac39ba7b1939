// The syntactic region of a module that a cursor lies in: the header's
// module name, the export list, a type, a top-level binding, or an import
// (and there its import list or hiding list). The completion request
// narrows its candidates by it. Read from the parsed-module model alone, no
// typechecking.
//
// The parse is of the buffer the parser read, which for a CPP or literate
// module is the preprocessed text: the editor's position is first moved into
// that buffer (its line through the line markers, its UTF-16 character to
// GHC's column with the edited line's text), and only then compared with
// the spans. A position on a line the buffer lacks has no context.
//
// The `Context` type lives with the rest of the completion computation's
// values (Logic.hpp); this header adds the function that finds it, so the
// computation includes this header from its source file, never from
// Logic.hpp.
//
// Thread-safety: pure functions.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/SourceRanges.hpp"
#include "Ruvudizaraz/ODU/Plugin/Completions/Logic.hpp"
#include "ghc/Syntax.hpp"
#include "lsp/Types.hpp"

#include <optional>

namespace Ruvudizaraz::ODU::Plugin::Completions::CursorContext {

using Logic::Context;
using Logic::ExportContext;
using Logic::ImportContext;
using Logic::ImportHidingContext;
using Logic::ImportListContext;
using Logic::ModuleContext;
using Logic::TypeContext;
using Logic::ValueContext;

// The context of an editor position in a parse whose spans `ranges` places
// in the edited file. The tests run in order, the first that answers wins:
// the header's module name, the export list, the top-level declarations
// (a binding gives ValueContext, a signature TypeContext, any type inside
// another declaration TypeContext; the outer node answers first), then the
// imports. Span ends count as inside.
std::optional<Context> getCursorContext(const lsp::Position& pos, const ghc::ParsedModule& module,
                                        const GHC::SourceRanges& ranges);

// The same over a stored parse, its ranges made from its summary (the
// preprocessed buffer and the file's own text).
std::optional<Context> getCursorContext(const lsp::Position& pos, const Core::ParsedModule& pm);

// The GHC position (buffer line, GHC column) is inside the span, both ends
// included; a span without a line (0) never is.
bool isInsideSpan(const ghc::GhcPosition& p, const ghc::SyntaxSpan& s);

} // namespace Ruvudizaraz::ODU::Plugin::Completions::CursorContext
