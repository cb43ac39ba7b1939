// Names in and text of the flattened types of a `.hie` file.
#include "hiedb/TypeNames.hpp"

#include "pretty/Show.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace hiedb {

// Walks a table of flattened types, in which a type refers to its parts by index, in two unrelated
// ways. namesIn recurses through itself to collect the names below an index, keeping finished
// lists in names_ and using state_ to tell unvisited, running and finished entries apart.
// renderType builds a short-lived Renderer whose go and render call one another, passing down a
// precedence that decides on parentheses and a depth that bounds the recursion. Both refer to the
// caller's table instead of copying it, so it must outlive a TypeNames and keep its size, as
// names_ and state_ are sized once.
TypeNames::TypeNames(const std::vector<ghc::HieTypeFlat>& table)
    : table_(table), names_(table.size()), state_(table.size(), 0) {}

const std::vector<const ghc::Name*>& TypeNames::namesIn(ghc::TypeIndex index) {
  if (index < 0 || static_cast<std::size_t>(index) >= table_.size()) return none_;
  const auto i = static_cast<std::size_t>(index);
  // State 1 here means the walk has come back to a type it is still collecting; answering with the
  // empty none_ is what ends the recursion.
  if (state_[i] != 0) return state_[i] == 2 ? names_[i] : none_;
  state_[i] = 1;
  std::vector<const ghc::Name*> out;
  auto add = [&](const ghc::Name* n) {
    if (std::none_of(out.begin(), out.end(), [&](const ghc::Name* m) { return *m == *n; }))
      out.push_back(n);
  };
  // The returned list stays valid during the loop: add writes to the local out, and names_ keeps
  // its size, so the recursion moves none of its elements.
  auto addAll = [&](ghc::TypeIndex child) {
    for (const ghc::Name* n : namesIn(child))
      add(n);
  };
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ghc::HTyVarTy>) {
          add(&t.var);
        } else if constexpr (std::is_same_v<T, ghc::HAppTy>) {
          addAll(t.fun);
          for (const auto& a : t.args.args)
            addAll(a.second);
        } else if constexpr (std::is_same_v<T, ghc::HTyConApp>) {
          add(&t.tyCon.ifaceTyConName);
          for (const auto& a : t.args.args)
            addAll(a.second);
        } else if constexpr (std::is_same_v<T, ghc::HForAllTy>) {
          // The bound variable is not added here, but its uses in the body are, through their own
          // HTyVarTy entries.
          addAll(t.body);
        } else if constexpr (std::is_same_v<T, ghc::HFunTy>) {
          addAll(t.mult);
          addAll(t.arg);
          addAll(t.res);
        } else if constexpr (std::is_same_v<T, ghc::HQualTy>) {
          addAll(t.pred);
          addAll(t.body);
        } else if constexpr (std::is_same_v<T, ghc::HCastTy>) {
          addAll(t.ty);
        }
      },
      table_[i]);
  // Literals and coercions match no branch above and store an empty list.
  names_[i] = std::move(out);
  state_[i] = 2;
  return names_[i];
}

namespace {

// Precedences: 0 top (forall, =>, ->), 1 function argument, 2 application argument.
// Thread-safety: one thread at a time.
class Renderer {
public:
  explicit Renderer(const std::vector<ghc::HieTypeFlat>& table) : table_(table) {}

  std::string go(ghc::TypeIndex index, int prec, int depth = 0) {
    if (index < 0 || static_cast<std::size_t>(index) >= table_.size()) return "?";
    if (depth > 64) return "...";
    return std::visit([&](const auto& t) { return render(t, prec, depth + 1); },
                      table_[static_cast<std::size_t>(index)]);
  }

private:
  static std::string paren(bool p, std::string s) { return p ? "(" + s + ")" : s; }

  std::string visibleArgs(const ghc::HieArgs& args, int depth, std::vector<std::string>& out) {
    for (const auto& [visible, ty] : args.args)
      if (visible) out.push_back(go(ty, 2, depth));
    return {};
  }

  std::string render(const ghc::HTyVarTy& t, int, int) { return t.var.nameOccName.occNameFS.str(); }
  std::string render(const ghc::HAppTy& t, int prec, int depth) {
    std::vector<std::string> args;
    visibleArgs(t.args, depth, args);
    std::string s = go(t.fun, 1, depth);
    for (const auto& a : args)
      s += " " + a;
    return paren(prec >= 2 && !args.empty(), s);
  }
  std::string render(const ghc::HTyConApp& t, int prec, int depth) {
    std::vector<std::string> args;
    visibleArgs(t.args, depth, args);
    const std::string& name = t.tyCon.ifaceTyConName.nameOccName.occNameFS.str();
    if (const auto* tup =
            std::get_if<ghc::IfaceTupleTyCon>(&t.tyCon.ifaceTyConInfo.ifaceTyConSort)) {
      // Rendered anew at precedence 0, not taken from args: commas delimit the elements, so (Int
      // -> Int, Bool) needs no inner parentheses.
      std::vector<std::string> elems;
      for (const auto& [visible, ty] : t.args.args)
        if (visible) elems.push_back(go(ty, 0, depth));
      const bool unboxed = tup->sort == ghc::TupleSort::UnboxedTuple;
      return fmt::format("{}{}{}", unboxed ? "(# " : "(", fmt::join(elems, ", "),
                         unboxed ? " #)" : ")");
    }
    // args counts visible arguments, so back() relies on the visible one coming last in the full
    // list.
    if (name == "[]" && args.size() == 1) {
      const auto& [visible, ty] = t.args.args.back();
      (void)visible;
      return "[" + go(ty, 0, depth) + "]";
    }
    std::string s = name;
    for (const auto& a : args)
      s += " " + a;
    return paren(prec >= 2 && !args.empty(), s);
  }
  std::string render(const ghc::HForAllTy& t, int prec, int depth) {
    return paren(prec > 0,
                 "forall " + t.var.nameOccName.occNameFS.str() + ". " + go(t.body, 0, depth));
  }
  std::string render(const ghc::HFunTy& t, int prec, int depth) {
    // The argument at 1 and the result at 0 make the arrow lean right: a -> (b -> c) prints as a
    // -> b -> c, while (a -> b) -> c keeps its parentheses.
    return paren(prec > 0, go(t.arg, 1, depth) + " -> " + go(t.res, 0, depth));
  }
  std::string render(const ghc::HQualTy& t, int prec, int depth) {
    return paren(prec > 0, go(t.pred, 1, depth) + " => " + go(t.body, 0, depth));
  }
  std::string render(const ghc::HLitTy& t, int, int) {
    if (const auto* n = std::get_if<ghc::IfaceNumTyLit>(&t.lit)) return n->value;
    if (const auto* c = std::get_if<ghc::IfaceCharTyLit>(&t.lit)) return pretty::showChar(c->value);
    return "\"" + std::get<ghc::IfaceStrTyLit>(t.lit).value.str() + "\"";
  }
  std::string render(const ghc::HCastTy& t, int prec, int depth) { return go(t.ty, prec, depth); }
  std::string render(const ghc::HCoercionTy&, int, int) { return "<coercion>"; }

  const std::vector<ghc::HieTypeFlat>& table_;
};

} // namespace

std::string renderType(const std::vector<ghc::HieTypeFlat>& table, ghc::TypeIndex index) {
  return Renderer(table).go(index, 0);
}

} // namespace hiedb
