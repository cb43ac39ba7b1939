// Views over export items, spans, package flags and function types, and
// small settings edits.
#include "Ruvudizaraz/ODU/GHC/Compat/Core.hpp"

namespace Ruvudizaraz::ODU::GHC::Compat {

std::optional<AvailTCView> matchAvailTC(const ghc::AvailInfo& a) {
  auto* tc = std::get_if<ghc::AvailTC>(&a);
  if (!tc) return std::nullopt;
  // The view holds copies of the lists, so it stays valid after the export item is gone; pieces
  // become the view's names.
  return AvailTCView{tc->name, tc->pieces, tc->fields};
}

std::optional<ghc::Name> matchAvailName(const ghc::AvailInfo& a) {
  if (auto* n = std::get_if<ghc::Avail>(&a)) return n->name;
  return std::nullopt;
}

std::optional<ghc::FieldLabel> matchAvailFL(const ghc::AvailInfo&) {
  return std::nullopt;
}

std::optional<ghc::RealSrcSpan> matchRealSrcSpan(const ghc::SrcSpan& s) {
  if (const auto* r = std::get_if<ghc::RealSrcSpan>(&s)) return *r;
  return std::nullopt;
}

ghc::SrcSpan realSrcSpan(ghc::RealSrcSpan s) {
  return ghc::SrcSpan{std::move(s)};
}

std::optional<ExposePackageView> matchExposePackage(const ghc::PackageFlag& f) {
  using K = ghc::PackageFlag::Kind;
  // Other kinds of package flag have no expose view, so they give none before the argument is
  // looked at.
  if (f.kind != K::Package && f.kind != K::PackageId) return std::nullopt;
  ExposePackageView v;
  // The argument goes in whole, renaming included, so this text can hold more than the package
  // field does.
  v.flag = std::string(f.kind == K::Package ? "-package " : "-package-id ") + f.argument;
  const auto open = f.argument.find('(');
  // With no parenthesis, open is npos and substr takes the whole argument. For "containers
  // (Data.Map as M)" open is 11, which leaves "containers " with a trailing space for the loop
  // below to strip.
  v.package = f.argument.substr(0, open);
  while (!v.package.empty() && v.package.back() == ' ')
    v.package.pop_back();
  if (open != std::string::npos) {
    // Searching from the end keeps parentheses nested inside the renaming. In the example above
    // close is 25, so 25 - 11 - 1 = 13 characters are taken, "Data.Map as M"; without a closing
    // parenthesis after the opening one, the rest of the argument is taken.
    const auto close = f.argument.rfind(')');
    v.renaming =
        f.argument.substr(open + 1, close == std::string::npos || close < open ? std::string::npos
                                                                               : close - open - 1);
  }
  return v;
}

ghc::PackageFlag exposePackage(bool byId, const std::string& package, const std::string& renaming) {
  using K = ghc::PackageFlag::Kind;
  // An empty renaming adds no parentheses, so matchExposePackage reads the same package and an
  // empty renaming back.
  return {byId ? K::PackageId : K::Package,
          renaming.empty() ? package : package + " (" + renaming + ")"};
}

std::optional<std::pair<ghc::IfaceTypePtr, ghc::IfaceTypePtr>> matchFunTy(const ghc::IfaceType& t) {
  if (const auto* f = std::get_if<ghc::IfaceFunTy>(&t.node)) return std::pair{f->arg, f->res};
  return std::nullopt;
}

ghc::IfaceTypePtr mkVisFunTys(const std::vector<std::pair<ghc::IfaceMult, ghc::IfaceTypePtr>>& args,
                              ghc::IfaceTypePtr result) {
  // Arrows nest to the right, so the type is built from the last argument inwards: for arguments
  // a, b and result r the first step makes b -> r and the second a -> (b -> r). With no arguments
  // the result comes back unchanged.
  for (auto it = args.rbegin(); it != args.rend(); ++it)
    result = ghc::mkIfaceType(
        ghc::IfaceFunTy{ghc::AnonArgFlag::VisArg, it->first, it->second, std::move(result)});
  return result;
}

ghc::DynFlags setImportPaths(std::vector<std::string> dirs, ghc::DynFlags flags) {
  flags.setImportPaths(std::move(dirs));
  return flags;
}

ghc::ModLocation mkHomeModLocation(const ghc::DynFlags& flags, const std::string& moduleName,
                                   const std::filesystem::path& source) {
  // The qualified name selects the compiler layer's function, not this one of the same name.
  return ghc::mkHomeModLocation(flags, moduleName, source);
}

} // namespace Ruvudizaraz::ODU::GHC::Compat
