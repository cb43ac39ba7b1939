// Rendering compiler objects as the user sees them (user style, no uniques,
// line length 100) and wrapping a logged message into a compiler message
// envelope with the severity the session's settings give it.
//
// Thread-safety: pure functions.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Logger.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "ghc/PprDoc.hpp"
#include "ghc/PprType.hpp"

#include <optional>
#include <string>

namespace Ruvudizaraz::ODU::GHC::Compat {

using ghc::printOutputable;

// A document rendered at line length 100.
std::string printWithoutUniques(const ghc::ppr::Doc& d);
std::string printWithoutUniques(const ghc::Name& n);
std::string printWithoutUniques(const ghc::IfaceTypePtr& t);
// A name printed qualified (`AlwaysQualify`) or bare, at line length 100.
std::string printSDocQualifiedUnsafe(NamePprCtx ctx, const ghc::Name& n);
ghc::ppr::Doc textDoc(std::string s);

// Whether the settings report the warning flag (its table name,
// "unused-imports") at all, and whether they make it an error. Later flags
// win, as on GHC's command line.
bool warningFlagEnabled(const ghc::DynFlags& flags, std::string_view flag);
bool warningFlagFatal(const ghc::DynFlags& flags, std::string_view flag);

// The envelope of a logged message: one bullet, the document; severity from
// the reason under the settings (an unreported flag is ignored, a fatal one
// an error, a warning without a flag an error under -Werror).
MsgEnvelope mkWarnMsg(const ghc::DynFlags& flags, const std::optional<DiagnosticReason>& reason,
                      const ghc::SrcSpan& span, NamePprCtx ctx, const std::string& doc);

} // namespace Ruvudizaraz::ODU::GHC::Compat
