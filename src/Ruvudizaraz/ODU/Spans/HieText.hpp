// The source text an extended-interface AST was made from, as the column
// conversions between the compiler and the editor need it: the `.hie` file
// keeps the compiled bytes, so every span of the AST converts through the
// very text it counted, whatever the editor's buffer holds now.
//
// Thread-safety: the texts returned are immutable and may be shared.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/HieTypes.hpp"

#include <memory>

namespace Ruvudizaraz::ODU::Spans {

// The `.hie` file's source text for the spans naming it: its own path and,
// when it has one tree only, that tree's path (a LINE pragma makes the spans
// name the real file while the `.hie` records the compiled copy). The
// compile step's LINE line is not part of the user's text and is dropped.
// No file gives no texts.
GHC::TextOf hieSourceTexts(const std::shared_ptr<const ghc::HieFile>& file);

// The file an AST result was read from or written to, fresh or from disk.
const std::shared_ptr<const ghc::HieFile>& hieAstFile(const Core::HieAstResult& har);

// `first`'s text of a file when it has one, else `second`'s.
GHC::TextOf preferTexts(GHC::TextOf first, GHC::TextOf second);

} // namespace Ruvudizaraz::ODU::Spans
