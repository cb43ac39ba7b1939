// An entity of a type environment, as an interface declares it: an
// identifier, a data constructor or pattern synonym, a type constructor or
// class, or a coercion axiom, with the declaration it comes from.
//
// Thread-safety: a plain value, shared read-only.
#pragma once

#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"

#include <memory>

namespace ghc {

struct TyThing {
  enum class Kind : std::uint8_t { AnId, AConLike, ATyCon, ACoAxiom };
  Kind kind = Kind::AnId;
  Name name;
  // The declaration that defines the thing (for a constructor, a field or a
  // class method: its parent's); null for a wired-in thing that no
  // interface declares.
  std::shared_ptr<const IfaceDecl> decl;
};

} // namespace ghc
