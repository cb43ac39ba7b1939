// The import environment from interfaces' export lists.
#include "Ruvudizaraz/ODU/Core/Compile/ImportEnv.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Docs.hpp"
#include "ghc/ModLocation.hpp"

#include <cctype>
#include <map>
#include <variant>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Works out which names a list of import declarations brings into scope, reading compiled
// interfaces instead of running the compiler. importEnvironment takes the declarations in order:
// interfaceOf finds the interface file, the cache loads it, exportedNames flattens its exports,
// and applyImportList keeps those the declaration lets through. For that, parseImportItem reads
// each written item and select turns it into positions in the export list. GlobalRdrEnv then
// merges names that arrive more than once. The first declaration that fails ends the run with a
// message, and no partial environment is returned.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// "(op)" or "( op )" to "op"; anything else as it stands.
std::string bare(std::string_view s) {
  // "( + )" becomes "+" and "()" becomes the empty string, which callers treat as no name. The
  // size test also keeps front and back off an empty view.
  s = trim(s);
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = trim(s.substr(1, s.size() - 2));
  return std::string(s);
}

// The word must be followed by a blank or "(", so "type(+)" matches but "types" does not. The word
// on its own does not match either, which keeps the index below in range.
bool startsWord(std::string_view s, std::string_view word) {
  return s.starts_with(word) && s.size() > word.size() &&
         (std::isspace(static_cast<unsigned char>(s[word.size()])) || s[word.size()] == '(');
}

// Decides from the first byte alone: "map", "_x" and "+" are variables, "Map" and ":+" are not.
bool isVarText(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s.front());
  if (c == '_' || std::islower(c)) return true;
  if (std::isupper(c) || c == ':') return false;
  // Operators that do not begin with ':' are variables; so are letters
  // beyond ASCII that are not upper case, which an import list rarely holds.
  return c >= 0x80 || !std::isalpha(c);
}

std::string occText(const ghc::Name& n) {
  return n.nameOccName.occNameFS.str();
}

bool inNamespace(const ExportedName& e, ghc::NameSpace ns) {
  return e.name.nameOccName.occNameSpace == ns;
}

// The text an item is known by: a field's label, else its occurrence.
std::string itemText(const ExportedName& e) {
  // A field is exported under its selector, whose occurrence can differ from the label a
  // programmer writes in an import list.
  return e.fieldLabel ? *e.fieldLabel : occText(e.name);
}

bool childOf(const ExportedName& e, const ghc::Name& parent) {
  return e.parent && *e.parent == parent;
}

std::string itemError(const ghc::ImportDecl& decl, std::string_view item) {
  return "Module \xE2\x80\x98" + decl.moduleName.text +
         "\xE2\x80\x99 does not export \xE2\x80\x98" + std::string(item) + "\xE2\x80\x99";
}

// The exports an item names; `hiding` widens a plain T to the data
// constructor T as GHC does, and never fails.
std::optional<std::vector<std::size_t>> select(const std::vector<ExportedName>& exports,
                                               const ImportItemSpec& item, bool hiding) {
  // Holds positions in exports and may name one twice, which does no harm since applyImportList
  // only sets a flag for each.
  std::vector<std::size_t> out;
  auto find = [&](auto pred) {
    for (std::size_t i = 0; i < exports.size(); ++i)
      if (pred(exports[i])) out.push_back(i);
  };
  using K = ImportItemSpec::Kind;
  switch (item.kind) {
  case K::Var:
    // Matching on itemText lets a record field be imported on its own by its label.
    find([&](const ExportedName& e) {
      return inNamespace(e, ghc::NameSpace::VarName) && itemText(e) == item.name;
    });
    break;
  // The parent is not looked at, so the keyword also reaches a constructor exported along with its
  // type.
  case K::Pattern:
    find([&](const ExportedName& e) {
      return inNamespace(e, ghc::NameSpace::DataName) && occText(e.name) == item.name;
    });
    break;
  case K::Thing:
  case K::ThingAll:
  case K::ThingWith: {
    // Types and classes live in their own namespace, so a constructor with the same spelling as
    // its type is not picked up here.
    std::vector<std::size_t> things;
    for (std::size_t i = 0; i < exports.size(); ++i)
      if (inNamespace(exports[i], ghc::NameSpace::TcClsName) &&
          occText(exports[i].name) == item.name)
        things.push_back(i);
    if (things.empty() && item.kind != K::Thing) {
      // T(..) of a type that is not itself exported still names its children.
      for (std::size_t i = 0; i < exports.size(); ++i)
        if (exports[i].parent && occText(*exports[i].parent) == item.name &&
            exports[i].parent->nameOccName.occNameSpace == ghc::NameSpace::TcClsName) {
          // The name of the missing type is recovered from the first child that points to it; then
          // the exports with that same parent are gathered.
          const ghc::Name& p = *exports[i].parent;
          for (std::size_t k = 0; k < exports.size(); ++k)
            if (childOf(exports[k], p)) out.push_back(k);
          if (!out.empty()) break;
        }
      if (out.empty()) return std::nullopt;
      if (item.kind == K::ThingAll) return out;
    }
    out.insert(out.end(), things.begin(), things.end());
    // For "data T = T | U", hiding (T) drops the type and the constructor T but leaves U. It also
    // lets hiding (Just) work, where no type of that name exists. An explicit import of plain T
    // takes the type alone.
    if (item.kind == K::Thing && hiding)
      find([&](const ExportedName& e) {
        return inNamespace(e, ghc::NameSpace::DataName) && occText(e.name) == item.name;
      });
    if (things.empty() && item.kind == K::Thing) break;
    for (std::size_t t : things) {
      const ghc::Name& p = exports[t].name;
      if (item.kind == K::ThingAll) {
        find([&](const ExportedName& e) { return childOf(e, p); });
        continue;
      }
      // "T()" has no children, so the loop does nothing and the type alone is chosen.
      for (const auto& c : item.children) {
        bool any = false;
        for (std::size_t i = 0; i < exports.size(); ++i)
          if (childOf(exports[i], p) && itemText(exports[i]) == c) {
            out.push_back(i);
            any = true;
          }
        // In an explicit list one unknown child fails the whole item; in a hiding list it is
        // passed over.
        if (!any && !hiding) return std::nullopt;
      }
    }
    break;
  }
  }
  // An explicit item that matched nothing is an error, while hiding a name that is not exported
  // has no effect.
  if (out.empty() && !hiding) return std::nullopt;
  return out;
}

// Rebuilt from the parsed item, so the spacing is regular whatever was written: "T( a,b )" is
// shown as "T(a, b)".
std::string itemDisplay(const ImportItemSpec& item) {
  std::string s = item.name;
  if (item.kind == ImportItemSpec::Kind::ThingAll) s += "(..)";
  if (item.kind == ImportItemSpec::Kind::ThingWith) {
    s += "(";
    for (std::size_t i = 0; i < item.children.size(); ++i)
      s += (i ? ", " : "") + item.children[i];
    s += ")";
  }
  return s;
}

// The interface an import reads: home modules first unless a package
// qualifier names another package, then the package databases.
result::Result<std::filesystem::path, std::string> interfaceOf(const GHC::Compat::HscEnv& session,
                                                               const ghc::ImportDecl& decl) {
  const std::string& name = decl.moduleName.text;
  // Failures are returned as std::string and successes as paths; the type of the returned value is
  // what tells the two apart.
  auto notFound = [&] {
    return std::string("Could not find module \xE2\x80\x98" + name + "\xE2\x80\x99");
  };
  // Tested first, so that text which is no module name is never used to build a path.
  if (!isModuleName(name)) return notFound();
  // The module value only carries the two texts to the path search.
  ghc::Interner names;
  const std::string home = GHC::Compat::homeUnitId_(session.hsc_dflags);
  // A home module wins over a package module of the same name. If the home search finds nothing,
  // control goes on to the package databases below.
  if (!decl.package || *decl.package == "this" || *decl.package == home) {
    ghc::Module m{ghc::Unit{ghc::UnitKind::RealUnit, ghc::UnitId{names.intern(home)}, nullptr},
                  ghc::ModuleName{names.intern(name)}};
    if (auto p = moduleInterfacePath(session, m)) {
      if (!decl.source) return *p;
      auto boot = *p;
      // This += appends plain text with no separator, so "M.hi" becomes "M.hi-boot".
      boot += "-boot";
      std::error_code ec;
      if (std::filesystem::is_regular_file(boot, ec)) return boot;
      // The home module exists but its boot interface does not. This is final: the packages are
      // not searched for a SOURCE import once the home module is found.
      return std::string("Could not find the boot interface of \xE2\x80\x98" + name +
                         "\xE2\x80\x99");
    }
  }
  if (!session.hsc_unit_env || !session.hsc_unit_env->ue_units) return notFound();
  std::optional<std::string_view> package;
  if (decl.package) package = *decl.package;
  auto found = session.hsc_unit_env->ue_units->lookupModule(name, package);
  // A module that is found but has no interface file matches none of the tests below either, and
  // ends as not found.
  if (auto* f = std::get_if<ghc::lookup::Found>(&found); f && f->hiFile) return *f->hiFile;
  if (std::holds_alternative<ghc::lookup::Ambiguous>(found))
    return std::string("Ambiguous module name \xE2\x80\x98" + name + "\xE2\x80\x99");
  if (std::holds_alternative<ghc::lookup::HiddenPackage>(found) ||
      std::holds_alternative<ghc::lookup::HiddenModule>(found))
    return std::string("Could not load module \xE2\x80\x98" + name + "\xE2\x80\x99 (it is hidden)");
  return notFound();
}

// The labels of each record constructor an interface declares, by the
// constructor's occurrence.
std::unordered_map<std::string, std::vector<std::string>>
constructorFields(const ghc::ModIface& iface) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  auto add = [&](const ghc::IfaceConDecl& c) {
    // Constructors without labels get no entry; ownFields answers an absent entry with an empty
    // list, so the two cases look the same to its callers.
    if (c.ifConFields.empty()) return;
    auto& labels = out[occText(c.ifConName)];
    for (const auto& f : c.ifConFields)
      labels.push_back(f.flLabel.str());
  };
  // Other kinds of declaration are passed over, as is a data declaration whose constructors are in
  // neither of the two forms below. A newtype has exactly one constructor, hence no loop for it.
  for (const auto& [fp, d] : iface.mi_decls)
    if (const auto* data = std::get_if<ghc::IfaceData>(&d.decl)) {
      if (const auto* dt = std::get_if<ghc::IfDataTyCon>(&data->ifCons))
        for (const auto& c : dt->cons)
          add(c);
      else if (const auto* nt = std::get_if<ghc::IfNewTyCon>(&data->ifCons))
        add(nt->con);
    }
  return out;
}

} // namespace

// Strips the keyword, then splits the text into a name and an optional parenthesised rest. "T(..)"
// gives the name T and the rest "(..)", whose inner ".." selects ThingAll. "type (+)" gives the
// name "+" with no rest, and the keyword makes it a Thing. "x y" is refused, because its rest is
// not in parentheses.
std::optional<ImportItemSpec> parseImportItem(std::string_view text) {
  std::string_view s = trim(text);
  ImportItemSpec item;
  if (startsWord(s, "pattern")) {
    item.kind = ImportItemSpec::Kind::Pattern;
    item.name = bare(s.substr(7));
    return item.name.empty() ? std::nullopt : std::optional(item);
  }
  if (startsWord(s, "type")) {
    item.typeKeyword = true;
    s = trim(s.substr(4));
  }
  if (s.empty()) return std::nullopt;
  std::string_view rest;
  if (s.front() == '(') {
    // Operator names cannot contain parentheses, so the first ")" closes the name.
    auto close = s.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    item.name = bare(s.substr(0, close + 1));
    rest = trim(s.substr(close + 1));
  } else {
    std::size_t end = 0;
    while (end < s.size() && s[end] != '(' && !std::isspace(static_cast<unsigned char>(s[end])))
      ++end;
    item.name = std::string(s.substr(0, end));
    rest = trim(s.substr(end));
  }
  if (item.name.empty()) return std::nullopt;
  if (rest.empty()) {
    // By its spelling "+" would be a variable; the type keyword overrides that and makes it a type
    // operator.
    item.kind = isVarText(item.name) && !item.typeKeyword ? ImportItemSpec::Kind::Var
                                                          : ImportItemSpec::Kind::Thing;
    return item;
  }
  // Needing both ends also rules out a lone "(", so rest has at least two characters when the
  // inner part is cut out.
  if (rest.front() != '(' || rest.back() != ')') return std::nullopt;
  std::string_view inner = trim(rest.substr(1, rest.size() - 2));
  item.kind = ImportItemSpec::Kind::ThingWith;
  // Children split at commas outside parentheses ("(:+), (.|.)").
  std::size_t depth = 0, from = 0;
  // Empty pieces are dropped, so "T()" ends with no children and a trailing comma is accepted.
  auto push = [&](std::size_t to) {
    std::string c = bare(inner.substr(from, to - from));
    if (c == "..")
      item.kind = ImportItemSpec::Kind::ThingAll;
    else if (!c.empty())
      item.children.push_back(std::move(c));
  };
  // For "(:+), b" the depth is back to 0 at the comma, index 4, so the first piece is "(:+)",
  // stored as ":+". The last piece has no comma after it and is pushed after the loop.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '(') ++depth;
    if (inner[i] == ')' && depth) --depth;
    if (inner[i] == ',' && depth == 0) {
      push(i);
      from = i + 1;
    }
  }
  push(inner.size());
  // A ".." covers whatever is listed beside it; clearing the list makes "T(.., x)" compare equal
  // to "T(..)".
  if (item.kind == ImportItemSpec::Kind::ThingAll) item.children.clear();
  return item;
}

void GlobalRdrEnv::add(GlobalRdrElt elt) {
  // The size before the push is the index the new element will get. try_emplace leaves an existing
  // entry alone, so it->second then points to the element that arrived first.
  auto [it, fresh] = byUnique_.try_emplace(elt.name.nameUnique, elts_.size());
  if (fresh) {
    elts_.push_back(std::move(elt));
    return;
  }
  auto& into = elts_[it->second];
  // Only the specs are merged. Parent, label and constructor fields stay as the first arrival gave
  // them.
  into.specs.insert(into.specs.end(), elt.specs.begin(), elt.specs.end());
}

// The pointer leads into the vector, so a later add may leave it dangling; use it before adding
// more.
const GlobalRdrElt* GlobalRdrEnv::lookup(const ghc::Name& name) const {
  auto it = byUnique_.find(name.nameUnique);
  return it == byUnique_.end() ? nullptr : &elts_[it->second];
}

std::vector<ExportedName> exportedNames(const std::vector<ghc::AvailInfo>& exports) {
  std::vector<ExportedName> out;
  for (const auto& a : exports) {
    if (const auto* v = std::get_if<ghc::Avail>(&a)) {
      // A field exported on its own (GHC 9.2 on) keeps its label.
      out.push_back({v->name, std::nullopt,
                     v->field ? std::optional(v->field->flLabel.str()) : std::nullopt});
      continue;
    }
    const auto& tc = std::get<ghc::AvailTC>(a);
    // The type is among its own pieces only when it is exported itself, and then has no parent.
    // For T with constructor MkT and field x the result is T alone, MkT under T, then the selector
    // of x under T with the label "x".
    for (const auto& p : tc.pieces)
      out.push_back({p, p == tc.name ? std::nullopt : std::optional(tc.name), std::nullopt});
    for (const auto& f : tc.fields)
      out.push_back({f.flSelector, tc.name, f.flLabel.str()});
  }
  return out;
}

result::Result<std::vector<ExportedName>, std::string>
applyImportList(const std::vector<ExportedName>& exports, const ghc::ImportDecl& decl) {
  if (!decl.importList) return exports;
  const bool hiding = decl.importList->hiding;
  // Each flag starts as the answer for a name no item mentions. With exports a, b, c, hiding (b)
  // goes from 1 1 1 to 1 0 1, and an explicit (b) from 0 0 0 to 0 1 0. The flags also keep the
  // export order and take a name listed twice only once.
  std::vector<bool> chosen(exports.size(), hiding);
  for (const auto& written : decl.importList->items) {
    auto item = parseImportItem(written.text);
    if (!item) {
      // Text that is no import item cannot hide anything, so a hiding list skips it, while an
      // explicit list reports it.
      if (hiding) continue;
      return itemError(decl, trim(written.text));
    }
    auto picked = select(exports, *item, hiding);
    if (!picked) return itemError(decl, itemDisplay(*item));
    for (std::size_t i : *picked)
      chosen[i] = !hiding;
  }
  std::vector<ExportedName> out;
  for (std::size_t i = 0; i < exports.size(); ++i)
    if (chosen[i]) out.push_back(exports[i]);
  return out;
}

// Without a list applyImportList returns all the exports. The rest of the declaration, such as its
// alias and qualification, is unchanged.
ghc::ImportDecl dropExplicitImportList(ghc::ImportDecl decl) {
  if (decl.importList && !decl.importList->hiding) decl.importList.reset();
  return decl;
}

result::Result<GlobalRdrEnv, std::string>
importEnvironment(const GHC::Compat::HscEnv& session, ghc::IfaceCache& ifaces,
                  const std::vector<ghc::ImportDecl>& imports, std::stop_token stop) {
  GlobalRdrEnv env;
  // Constructor fields by defining module, each interface read once.
  std::map<std::string, std::unordered_map<std::string, std::vector<std::string>>> fieldsOf;
  // The imported module may only re-export the constructor, so its fields are looked up in the
  // interface of the module that defines it.
  auto ownFields = [&](const ghc::Name& con) -> std::vector<std::string> {
    if (!con.nameModule) return {};
    std::string key = con.nameModule->moduleUnit.unitId.unitIdFS.str() + " " +
                      con.nameModule->moduleName.moduleNameFS.str();
    auto it = fieldsOf.find(key);
    if (it == fieldsOf.end()) {
      std::unordered_map<std::string, std::vector<std::string>> table;
      // An interface that cannot be found or read leaves the table empty, and the empty table is
      // cached too, so it is not tried again in this call. Missing fields are not an error.
      if (auto p = moduleInterfacePath(session, *con.nameModule))
        if (auto i = ifaces.get(*p); i && i.value()) table = constructorFields(*i.value());
      it = fieldsOf.emplace(key, std::move(table)).first;
    }
    auto f = it->second.find(occText(con));
    return f == it->second.end() ? std::vector<std::string>{} : f->second;
  };
  for (const auto& decl : imports) {
    auto path = interfaceOf(session, decl);
    if (!path) return std::move(path).error();
    auto iface = ifaces.get(*path);
    if (!iface || !iface.value())
      return std::string("Could not read the interface of \xE2\x80\x98" + decl.moduleName.text +
                         "\xE2\x80\x99");
    auto names = applyImportList(exportedNames(iface.value()->mi_exports), decl);
    if (!names) return std::move(names).error();
    // "import qualified Data.Map as M" gives the module name "Data.Map", the qualifier "M" and
    // qualified set. Names brought in by this declaration share a copy of this spec.
    ImportSpec spec{decl.moduleName.text, decl.alias ? decl.alias->text : decl.moduleName.text,
                    decl.qualified != ghc::ImportQualified::NotQualified, decl.span};
    std::size_t done = 0;
    for (auto& n : names.value()) {
      // A module exporting thousands of names takes tens of milliseconds.
      if (++done % 256 == 0 && stop.stop_requested()) return std::string("stopped");
      std::vector<std::string> fields;
      // A constructor already in the environment is skipped because add would discard its fields
      // anyway. One without a parent, such as a pattern synonym exported alone, gets none.
      if (n.parent && n.name.nameOccName.occNameSpace == ghc::NameSpace::DataName &&
          !env.lookup(n.name))
        fields = ownFields(n.name);
      // The values follow the order of GlobalRdrElt's fields. n is moved from here, so the fields
      // had to be looked up by its name before this point.
      env.add({std::move(n.name),
               std::move(n.parent),
               std::move(n.fieldLabel),
               false,
               {spec},
               std::move(fields)});
    }
  }
  return env;
}

} // namespace Ruvudizaraz::ODU::Core::Compile
