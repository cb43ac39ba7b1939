// Conversion of the `.hie` type table into interface types. The conversion is
// GHC's: visible arguments become `Required` and invisible ones `Specified`
// (the table does not keep `Inferred`), a qualified type becomes an invisible
// function arrow, casts are dropped and coercions become a placeholder.
#include "ghc/PprHie.hpp"

#include "ghc/PprType.hpp"

namespace ghc {

HieTypeConverter::HieTypeConverter(const std::vector<HieTypeFlat>& table, Interner& interner)
    : table_(table), done_(table.size()), busy_(table.size(), false), interner_(interner) {}

IfaceTypePtr HieTypeConverter::placeholder(std::string_view what) {
  return mkIfaceType(IfaceTyVar{interner_.intern(what)});
}

IfaceAppArgs HieTypeConverter::args(const HieArgs& a) {
  IfaceAppArgs out;
  out.reserve(a.args.size());
  for (const auto& [visible, i] : a.args)
    out.push_back({(*this)(i), visible ? ArgFlag::Required : ArgFlag::Specified});
  return out;
}

IfaceTypePtr HieTypeConverter::operator()(TypeIndex i) {
  if (i < 0 || static_cast<std::size_t>(i) >= table_.size()) return placeholder("<bad type index>");
  const auto k = static_cast<std::size_t>(i);
  if (done_[k]) return done_[k];
  if (busy_[k]) return placeholder("<cyclic type>");
  // Real types nest a few dozen levels; a hostile table could nest as deep as
  // it is long.
  constexpr int kMaxDepth = 2000;
  if (depth_ >= kMaxDepth) return placeholder("<type too deep>");
  busy_[k] = true;
  ++depth_;
  IfaceTypePtr r = std::visit(
      [&](const auto& n) -> IfaceTypePtr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, HTyVarTy>) {
          return mkIfaceType(IfaceTyVar{n.var.nameOccName.occNameFS});
        } else if constexpr (std::is_same_v<T, HAppTy>) {
          return mkIfaceType(IfaceAppTy{(*this)(n.fun), args(n.args)});
        } else if constexpr (std::is_same_v<T, HTyConApp>) {
          return mkIfaceType(IfaceTyConApp{n.tyCon, args(n.args)});
        } else if constexpr (std::is_same_v<T, HForAllTy>) {
          IfaceForAllBndr b{IfaceTvBndr{n.var.nameOccName.occNameFS, (*this)(n.kind)}, n.flag};
          return mkIfaceType(IfaceForAllTy{std::move(b), (*this)(n.body)});
        } else if constexpr (std::is_same_v<T, HFunTy>) {
          return mkIfaceType(
              IfaceFunTy{AnonArgFlag::VisArg, (*this)(n.mult), (*this)(n.arg), (*this)(n.res)});
        } else if constexpr (std::is_same_v<T, HQualTy>) {
          return mkIfaceType(
              IfaceFunTy{AnonArgFlag::InvisArg, nullptr, (*this)(n.pred), (*this)(n.body)});
        } else if constexpr (std::is_same_v<T, HLitTy>) {
          return mkIfaceType(IfaceLitTy{n.lit});
        } else if constexpr (std::is_same_v<T, HCastTy>) {
          return (*this)(n.ty);
        } else {
          return placeholder("<coercion type>");
        }
      },
      table_[k]);
  --depth_;
  busy_[k] = false;
  done_[k] = r;
  return r;
}

IfaceTypePtr hieTypeToIface(const std::vector<HieTypeFlat>& table, TypeIndex i,
                            Interner& interner) {
  return HieTypeConverter(table, interner)(i);
}

std::string printHieType(const std::vector<HieTypeFlat>& table, TypeIndex i) {
  Interner placeholders;
  return printOutputable(hieTypeToIface(table, i, placeholders));
}

} // namespace ghc
