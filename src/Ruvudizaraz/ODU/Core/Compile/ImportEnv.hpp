// The names a module's imports bring into scope, worked out from the
// imported modules' interfaces in place of the compiler's own import check:
// each import's interface is found (home modules through the session, the
// others through the package databases, a {-# SOURCE #-} import through the
// boot interface), its exports are read and the import's list or hiding list
// applied. It fails where GHC rejects the imports: a module that cannot be
// found or is hidden, or an explicit item the module does not export.
//
// Thread-safety: pure apart from the interface cache, which is shared safely.
#pragma once

#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "ghc/HieTypes.hpp"
#include "ghc/IfaceCache.hpp"
#include "ghc/Syntax.hpp"
#include "result/Result.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// One item of an import or hiding list, as written.
struct ImportItemSpec {
  enum class Kind {
    Var,       // x, (op)
    Thing,     // T, and `type (+)` with Namespace::Type
    ThingAll,  // T(..)
    ThingWith, // T(a, b), T()
    Pattern,   // pattern P
  };
  Kind kind = Kind::Var;
  std::string name; // operators without their parentheses
  std::vector<std::string> children;
  bool typeKeyword = false; // written `type ...`
  friend bool operator==(const ImportItemSpec&, const ImportItemSpec&) = default;
};
// None for a text that is no import item.
std::optional<ImportItemSpec> parseImportItem(std::string_view text);

// One import declaration a name arrives through.
struct ImportSpec {
  std::string moduleName; // the imported module, as written
  std::string qualifier;  // its alias, else its name
  bool qualified = false;
  ghc::SyntaxSpan declSpan;
  friend bool operator==(const ImportSpec&, const ImportSpec&) = default;
};

// One name in scope: a record field is named by its selector and carries
// its label; a constructor, field or method carries its parent.
struct GlobalRdrElt {
  ghc::Name name;
  std::optional<ghc::Name> parent;
  std::optional<std::string> fieldLabel;
  bool isLocal = false;
  std::vector<ImportSpec> specs; // in the order of the declarations
  // A data constructor's own record fields in declaration order, read from
  // its defining module's interface.
  std::vector<std::string> conFields;
};

// The elements in the order their names first arrived; a name that arrives
// through several declarations is one element with several specs.
class GlobalRdrEnv {
public:
  void add(GlobalRdrElt elt);
  const std::vector<GlobalRdrElt>& elts() const { return elts_; }
  const GlobalRdrElt* lookup(const ghc::Name& name) const;

private:
  std::vector<GlobalRdrElt> elts_;
  std::unordered_map<std::uint64_t, std::size_t> byUnique_;
};

// A name an interface exports, with its parent and field label.
struct ExportedName {
  ghc::Name name;
  std::optional<ghc::Name> parent;
  std::optional<std::string> fieldLabel;
};
std::vector<ExportedName> exportedNames(const std::vector<ghc::AvailInfo>& exports);

// What one import declaration brings in from the exports of its module; the
// text of GHC's complaint when an explicit item names nothing exported.
result::Result<std::vector<ExportedName>, std::string>
applyImportList(const std::vector<ExportedName>& exports, const ghc::ImportDecl& decl);

// The declaration without its explicit import list (a hiding list stays).
ghc::ImportDecl dropExplicitImportList(ghc::ImportDecl decl);

// The environment of the imports (the implicit Prelude among them when the
// summary added it), or the reason GHC would reject them. Given up, with
// an error, once `stop` fires.
result::Result<GlobalRdrEnv, std::string>
importEnvironment(const GHC::Compat::HscEnv& session, ghc::IfaceCache& ifaces,
                  const std::vector<ghc::ImportDecl>& imports, std::stop_token stop = {});

} // namespace Ruvudizaraz::ODU::Core::Compile
