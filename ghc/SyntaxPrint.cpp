// Text form of the parsed-module model.
#include "ghc/SyntaxPrint.hpp"

#include <fmt/format.h>

namespace ghc {
namespace {

// Accumulates the text form. Not thread-safe; one per print.
class Printer {
public:
  // Only line() writes to it, so it is either empty or ends in a newline.
  std::string out;

  // Each depth step is two blanks: line(2, "x") appends four blanks, x and a newline. depth must
  // not be negative, as the cast to size_t would turn it into a huge count.
  void line(int depth, const std::string& s) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += s;
    out += '\n';
  }

  static std::string nm(const LocatedName& n) {
    return fmt::format("{} {}", n.text, printSpan(n.span));
  }
  // The separator depends on s being empty, so the first name gets none and an empty list gives an
  // empty string. Two names print as a 3:1-3:2, b 3:4-3:5.
  static std::string names(const std::vector<LocatedName>& ns) {
    std::string s;
    for (const auto& n : ns)
      s += (s.empty() ? "" : ", ") + nm(n);
    return s;
  }

  // Prints the node it is given and does not walk t.children, so nested types show only through
  // the text of the outer one.
  void type(int d, const std::string& label, const TypeNode& t) {
    line(d, fmt::format("{}: {} \"{}\" {}", label, t.kind, t.text, printSpan(t.span)));
  }
  // Repeats the label for each element; an empty list leaves no line at all.
  void types(int d, const std::string& label, const std::vector<TypeNode>& ts) {
    for (const auto& t : ts)
      type(d, label, t);
  }
  // Only the span goes out, so a change of wording or of DocKind that keeps the span does not show
  // in the result.
  void doc(int d, const std::optional<DocComment>& c) {
    if (c) line(d, fmt::format("doc {}", printSpan(c->span)));
  }

  // Calls decl for the where clause, which calls matches again for the bindings in it, so nested
  // where clauses print to any depth, two levels further in each time.
  void matches(int d, const std::vector<Match>& ms) {
    for (const auto& m : ms) {
      line(d, fmt::format("match {}", printSpan(m.span)));
      for (const auto& w : m.whereDecls)
        decl(d + 1, w);
    }
  }

  // Shared by data declarations and data family instances. The name and the choice of data or
  // newtype are left to the caller, which prints its heading first and passes the depth of the
  // lines below it.
  void data(int d, const DataDecl& dd) {
    if (dd.context) type(d, "context", *dd.context);
    types(d, "tyvar", dd.tyVars);
    if (dd.kind) type(d, "kind", *dd.kind);
    if (dd.gadtSyntax) line(d, "gadt syntax");
    // Indexed by the value of ConForm, so the entries must keep the order of its enumerators, and
    // a new form needs an entry here or the index runs past the array.
    static const char* forms[] = {"prefix", "infix", "record", "gadt", "gadt-record"};
    for (const auto& c : dd.constructors) {
      line(d, fmt::format("constructor {} {} {}", forms[static_cast<int>(c.form)], names(c.names),
                          printSpan(c.span)));
      doc(d + 1, c.doc);
      if (c.context) type(d + 1, "context", *c.context);
      types(d + 1, "arg", c.args);
      for (const auto& f : c.fields) {
        line(d + 1, fmt::format("field {} {}", names(f.names), printSpan(f.span)));
        doc(d + 2, f.doc);
        type(d + 2, "type", f.type);
      }
      if (c.gadtType) type(d + 1, "signature", *c.gadtType);
    }
    for (const auto& dc : dd.deriving) {
      // The strategy brings its own leading blank, so its absence leaves no gap: deriving stock
      // 5:3-5:20 against deriving 5:3-5:20.
      line(d,
           fmt::format("deriving{} {}", dc.strategy ? " " + *dc.strategy : "", printSpan(dc.span)));
      types(d + 1, "class", dc.classes);
    }
  }

  // Serves the equations listed in a family declaration as well as the single one of a type
  // instance.
  void equation(int d, const TypeFamilyEquation& eq) {
    line(d, fmt::format("equation {} {}", nm(eq.name), printSpan(eq.span)));
    types(d + 1, "pattern", eq.patterns);
    if (eq.rhs) type(d + 1, "rhs", *eq.rhs);
  }

  // Prints a heading at depth d and the details at d + 1. The parameter hides the method of the
  // same name, which is why the recursive calls below are written this->decl. Only function and
  // pattern bindings print decl.types; the signature, instance and similar branches print the
  // types held in their own value.
  void decl(int d, const Declaration& decl) {
    std::string sp = printSpan(decl.span);
    // The chain of branches has no closing else, so an alternative added to DeclarationValue would
    // compile and print nothing until it gets a branch here. decay_t strips the const and the
    // reference from v's type, without which no is_same_v test would match.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, FunctionBinding>) {
            line(d, fmt::format("function {}{} {}", nm(v.name), v.infix ? " infix" : "", sp));
            doc(d + 1, decl.doc);
            types(d + 1, "annotation", decl.types);
            matches(d + 1, v.matches);
          } else if constexpr (std::is_same_v<T, PatternBinding>) {
            // A pattern binding has no single name, so the pattern's text identifies it and the
            // names it binds follow as var and as lines.
            line(d, fmt::format("pattern-binding \"{}\" {}", v.pattern.text, sp));
            doc(d + 1, decl.doc);
            for (const auto& n : v.variables)
              line(d + 1, "var " + nm(n));
            for (const auto& n : v.asBinders)
              line(d + 1, "as " + nm(n));
            types(d + 1, "annotation", decl.types);
            matches(d + 1, v.matches);
          } else if constexpr (std::is_same_v<T, TypeSignature>) {
            line(d, fmt::format("signature {} {}", names(v.names), sp));
            doc(d + 1, decl.doc);
            type(d + 1, "type", v.type);
          } else if constexpr (std::is_same_v<T, ClassMethodSignature>) {
            line(d,
                 fmt::format("method{} {} {}", v.isDefault ? " default" : "", names(v.names), sp));
            doc(d + 1, decl.doc);
            type(d + 1, "type", v.type);
          } else if constexpr (std::is_same_v<T, PatternSynonymSignature>) {
            line(d, fmt::format("pattern-signature {} {}", names(v.names), sp));
            type(d + 1, "type", v.type);
          } else if constexpr (std::is_same_v<T, FixitySignature>) {
            // A missing precedence prints as -, which keeps it apart from an explicit 0.
            line(d, fmt::format("fixity {} {} {} {}", v.associativity,
                                v.precedence ? std::to_string(*v.precedence) : "-",
                                names(v.operators), sp));
          } else if constexpr (std::is_same_v<T, PragmaSignature>) {
            line(d, fmt::format("pragma {} \"{}\" {}", v.pragma, v.text, sp));
          } else if constexpr (std::is_same_v<T, KindSignature>) {
            line(d, fmt::format("kind-signature {} {}", nm(v.name), sp));
            type(d + 1, "kind", v.kind);
          } else if constexpr (std::is_same_v<T, TypeSynonym>) {
            line(d, fmt::format("type-synonym {} {}", nm(v.name), sp));
            doc(d + 1, decl.doc);
            types(d + 1, "tyvar", v.tyVars);
            type(d + 1, "rhs", v.rhs);
          } else if constexpr (std::is_same_v<T, DataDecl>) {
            line(d, fmt::format("{} {} {}", v.isNewtype ? "newtype" : "data", nm(v.name), sp));
            doc(d + 1, decl.doc);
            data(d + 1, v);
          } else if constexpr (std::is_same_v<T, ClassDecl>) {
            line(d, fmt::format("class {} {}", nm(v.name), sp));
            doc(d + 1, decl.doc);
            if (v.context) type(d + 1, "context", *v.context);
            types(d + 1, "tyvar", v.tyVars);
            for (const auto& f : v.fundeps)
              line(d + 1, "fundep " + f);
            for (const auto& b : v.body)
              this->decl(d + 1, b);
          } else if constexpr (std::is_same_v<T, InstanceDecl>) {
            // The heading carries no class name; the head line below it tells which instance this
            // is.
            line(d, fmt::format("instance{} {}", v.overlap ? " " + *v.overlap : "", sp));
            type(d + 1, "head", v.head);
            for (const auto& b : v.body)
              this->decl(d + 1, b);
          } else if constexpr (std::is_same_v<T, FamilyDecl>) {
            // Follows the order of FamilyFlavour, which indexes it. A Data family declared in a
            // class prints as data family associated.
            static const char* fl[] = {"open type", "closed type", "data"};
            line(d, fmt::format("{} family{} {} {}", fl[static_cast<int>(v.flavour)],
                                v.associated ? " associated" : "", nm(v.name), sp));
            types(d + 1, "tyvar", v.tyVars);
            if (v.resultKind) type(d + 1, "kind", *v.resultKind);
            for (const auto& e : v.equations)
              equation(d + 1, e);
          } else if constexpr (std::is_same_v<T, TypeFamilyInstance>) {
            line(d, fmt::format("type instance {}", sp));
            equation(d + 1, v.equation);
          } else if constexpr (std::is_same_v<T, DataFamilyInstance>) {
            line(d, fmt::format("{} instance {} {}", v.data.isNewtype ? "newtype" : "data",
                                nm(v.data.name), sp));
            types(d + 1, "pattern", v.patterns);
            data(d + 1, v.data);
          } else if constexpr (std::is_same_v<T, ForeignDecl>) {
            // An empty safety or entity prints as -, so that its place in the line stays visible.
            line(d, fmt::format("foreign {} {} {} {} {} {}", v.isImport ? "import" : "export",
                                v.callingConvention, v.safety.empty() ? "-" : v.safety,
                                v.entity.empty() ? "-" : v.entity, nm(v.name), sp));
            type(d + 1, "type", v.type);
          } else if constexpr (std::is_same_v<T, StandaloneDeriving>) {
            line(d, fmt::format("deriving instance{} {}", v.strategy ? " " + *v.strategy : "", sp));
            type(d + 1, "head", v.head);
          } else if constexpr (std::is_same_v<T, PatternSynonym>) {
            // Follows the order of PatSynDirection, which indexes it.
            static const char* dir[] = {"bidirectional", "unidirectional", "explicit"};
            line(d, fmt::format("pattern-synonym {} {}{} {}", nm(v.name),
                                dir[static_cast<int>(v.direction)], v.record ? " record" : "", sp));
            for (const auto& a : v.args)
              line(d + 1, "arg " + nm(a));
          } else if constexpr (std::is_same_v<T, OtherDecl>) {
            line(d, fmt::format("other {} {}", v.kind, sp));
          }
        },
        decl.value);
  }
};

} // namespace

// Byte offsets are left out, so spans that differ only in them print alike.
std::string printSpan(const SyntaxSpan& s) {
  return fmt::format("{}:{}-{}:{}", s.startLine, s.startCol, s.endLine, s.endCol);
}

// Output is grouped by kind, not merged by position: header, imports, declarations, then all
// comments, then problems. A failed parse still prints whatever the model holds, with its problems
// last.
std::string printParsedModule(const ParsedModule& m) {
  Printer p;
  if (m.header) {
    p.line(0, fmt::format("module {} {}", Printer::nm(m.header->name), printSpan(m.header->span)));
    p.doc(1, m.header->doc);
    // An export list without items still prints its own line, which tells it from a header with no
    // list.
    if (m.header->exports) {
      p.line(1, "exports " + printSpan(m.header->exports->span));
      for (const auto& e : m.header->exports->items)
        p.line(2, fmt::format("\"{}\" {}", e.text, printSpan(e.span)));
    }
  }
  // Entries carry their leading blank and follow the order of ImportQualified: a safe import with
  // QualifiedPost begins import safe qualified-post.
  static const char* qual[] = {"", " qualified", " qualified-post"};
  for (const auto& i : m.imports) {
    std::string s = fmt::format("import{}{}{} {}", i.source ? " source" : "", i.safe ? " safe" : "",
                                qual[static_cast<int>(i.qualified)], Printer::nm(i.moduleName));
    if (i.package) s += " package \"" + *i.package + "\"";
    if (i.alias) s += " as " + Printer::nm(*i.alias);
    p.line(0, s + " " + printSpan(i.span));
    // As with exports, an empty list prints a line and an absent one does not, so import M () and
    // import M differ.
    if (i.importList) {
      p.line(1, fmt::format("{} {}", i.importList->hiding ? "hiding" : "list",
                            printSpan(i.importList->span)));
      for (const auto& it : i.importList->items)
        p.line(2, fmt::format("\"{}\" {}", it.text, printSpan(it.span)));
    }
  }
  for (const auto& d : m.declarations)
    p.decl(0, d);
  // Follows the order of CommentKind. Comments show their kind and span but not their text.
  static const char* kinds[] = {"line", "block", "doc-line", "doc-block", "pragma"};
  for (const auto& c : m.comments)
    p.line(0, fmt::format("comment {} {}", kinds[static_cast<int>(c.kind)], printSpan(c.span)));
  // The description is not printed, so its wording can change without changing this output.
  for (const auto& pr : m.problems)
    p.line(0, fmt::format("problem {} {}",
                          pr.kind == ParseProblemKind::Missing ? "missing" : "unexpected",
                          printSpan(pr.span)));
  return p.out;
}

} // namespace ghc
