// Span shifting over the whole parsed-module model.
#include "ghc/SyntaxShift.hpp"

namespace ghc {
namespace {

// Shifts every span it visits. Stateless apart from the deltas.
struct Shift {
  // Signed and wider than the 32-bit offsets, so that an edit which removes text can be given as a
  // negative delta.
  int64_t bytes;
  int lines;

  // The other overloads all end here. Each of them has to name every member that holds a span,
  // since one left out would keep its old position while its neighbours move.
  void operator()(SyntaxSpan& s) const { shiftSpan(s, bytes, lines); }
  void operator()(LocatedName& n) const { (*this)(n.span); }
  void operator()(std::optional<DocComment>& d) const {
    if (d) (*this)(d->span);
  }
  void operator()(TypeNode& t) const {
    (*this)(t.span);
    for (auto& c : t.children)
      (*this)(c);
  }
  void operator()(std::optional<TypeNode>& t) const {
    if (t) (*this)(*t);
  }
  // Picks the overload for the element type. For a vector of Declaration this leads back to the
  // Declaration overload, which is how where clauses and class and instance bodies are reached.
  template <class T> void operator()(std::vector<T>& v) const {
    for (auto& x : v)
      (*this)(x);
  }
  void operator()(Match& m) const {
    (*this)(m.span);
    (*this)(m.whereDecls);
  }
  void operator()(FieldDecl& f) const {
    (*this)(f.names);
    (*this)(f.type);
    (*this)(f.span);
    (*this)(f.doc);
  }
  void operator()(ConDecl& c) const {
    (*this)(c.names);
    (*this)(c.span);
    (*this)(c.args);
    (*this)(c.fields);
    (*this)(c.context);
    (*this)(c.gadtType);
    (*this)(c.doc);
  }
  void operator()(DerivingClause& d) const {
    (*this)(d.classes);
    (*this)(d.span);
  }
  void operator()(DataDecl& d) const {
    (*this)(d.name);
    (*this)(d.tyVars);
    (*this)(d.context);
    (*this)(d.kind);
    (*this)(d.constructors);
    (*this)(d.deriving);
  }
  void operator()(TypeFamilyEquation& e) const {
    (*this)(e.name);
    (*this)(e.patterns);
    (*this)(e.rhs);
    (*this)(e.span);
  }
  // The nodes in d.types are held by value, apart from those inside d.value, so both have to be
  // shifted, each once.
  void operator()(Declaration& d) const {
    (*this)(d.span);
    (*this)(d.doc);
    (*this)(d.types);
    // Overload resolution picks the value function for the alternative held. There is no
    // catch-all, so a new alternative without its own overload fails to compile.
    std::visit([this](auto& v) { value(v); }, d.value);
  }

  void value(FunctionBinding& v) const {
    (*this)(v.name);
    (*this)(v.matches);
  }
  void value(PatternBinding& v) const {
    (*this)(v.pattern);
    (*this)(v.variables);
    (*this)(v.asBinders);
    (*this)(v.matches);
  }
  void value(TypeSignature& v) const {
    (*this)(v.names);
    (*this)(v.type);
  }
  void value(ClassMethodSignature& v) const {
    (*this)(v.names);
    (*this)(v.type);
  }
  void value(PatternSynonymSignature& v) const {
    (*this)(v.names);
    (*this)(v.type);
  }
  void value(FixitySignature& v) const { (*this)(v.operators); }
  // Holds strings only; its position is the span of the enclosing declaration, already shifted.
  void value(PragmaSignature&) const {}
  void value(KindSignature& v) const {
    (*this)(v.name);
    (*this)(v.kind);
  }
  void value(TypeSynonym& v) const {
    (*this)(v.name);
    (*this)(v.tyVars);
    (*this)(v.rhs);
  }
  // Forwards to the DataDecl overload above, which data family instances use too.
  void value(DataDecl& v) const { (*this)(v); }
  void value(ClassDecl& v) const {
    (*this)(v.name);
    (*this)(v.tyVars);
    (*this)(v.context);
    (*this)(v.body);
  }
  void value(InstanceDecl& v) const {
    (*this)(v.head);
    (*this)(v.body);
  }
  void value(FamilyDecl& v) const {
    (*this)(v.name);
    (*this)(v.tyVars);
    (*this)(v.resultKind);
    (*this)(v.equations);
  }
  void value(TypeFamilyInstance& v) const { (*this)(v.equation); }
  void value(DataFamilyInstance& v) const {
    (*this)(v.patterns);
    (*this)(v.data);
  }
  void value(ForeignDecl& v) const {
    (*this)(v.name);
    (*this)(v.type);
  }
  void value(StandaloneDeriving& v) const { (*this)(v.head); }
  void value(PatternSynonym& v) const {
    (*this)(v.name);
    (*this)(v.args);
  }
  void value(OtherDecl&) const {}
};

} // namespace

// The sum is formed in 64 bits, so 100 with a delta of -20 gives 80. The result must fit in 0 to
// 2^32 - 1, or the cast wraps.
void shiftSpan(SyntaxSpan& s, int64_t bytes, int lines) {
  s.startByte = static_cast<uint32_t>(s.startByte + bytes);
  s.endByte = static_cast<uint32_t>(s.endByte + bytes);
  s.startLine += lines;
  s.endLine += lines;
}

// Works in place and adds to what is there, so it must run once per edit.
void shiftDeclaration(Declaration& d, int64_t bytes, int lines) {
  Shift{bytes, lines}(d);
}

} // namespace ghc
