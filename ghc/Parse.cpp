// Builds the parsed-module model from a tree-sitter tree. The grammar's node
// kinds are read positionally (the same kind names a value and a type), and
// spans are computed from byte offsets in GHC's convention.
//
// Recovery: an unclosed bracket makes the grammar swallow every following
// declaration into one error. When a damaged top-level node runs over
// several lines that start in the layout column (each such line begins a
// new declaration under the layout rule), each of those chunks is parsed
// again on its own, so the declarations after the damage still appear.
#include "ghc/Parse.hpp"

#include "ghc/ParseLimits.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fmt/format.h>
#include <functional>
#include <unicode/uchar.h>

namespace ghc {
namespace {

bool isCommentKind(std::string_view k) {
  return k == "comment" || k == "haddock";
}

// A blank run is only remembered when seen and is written as one space before the next visible
// byte, so leading and trailing blanks vanish: "  a \n\t b " becomes "a b". Texts folded this way
// compare equal however the source was wrapped across lines.
std::string foldBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Reads the marker that follows the comment opener and optional blanks. For "-- ^ size" the dashes
// and the space are skipped and '^' gives Previous; "{-| text" skips two bytes and '|' falls to
// the default, Next. An empty comment or one without a marker also comes out as Next.
DocKind docKindOf(std::string_view text) {
  size_t i = 0;
  if (text.starts_with("{-"))
    i = 2;
  else
    while (i < text.size() && text[i] == '-')
      ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  if (i < text.size()) {
    switch (text[i]) {
    case '^':
      return DocKind::Previous;
    case '$':
      return DocKind::Named;
    case '*':
      return DocKind::Section;
    default:
      break;
    }
  }
  return DocKind::Next;
}

// Builds the model of one tree. Not thread-safe; one per build.
class Builder {
public:
  // Keeps a view of the text and a reference to the index, so both must outlive the builder. The
  // text is the original one, not the output of grammarText; node offsets fit both because
  // grammarText keeps byte lengths.
  Builder(std::string_view text, const LineIndex& index) : text_(text), index_(index) {}

  std::string_view text() const { return text_; }
  SyntaxSpan exactSpan(uint32_t s, uint32_t e) const { return index_.exactSpan(s, e); }
  SyntaxSpan span(TSNode n) const {
    return index_.span(ts_node_start_byte(n), ts_node_end_byte(n));
  }
  // Gives an empty view when the node's range does not lie inside the text, so substr can neither
  // throw nor wrap the length. Names and types are cut from the original text here, which is why
  // the characters grammarText swaps for the grammar do not show up in the model.
  std::string_view source(TSNode n) const {
    uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
    if (e > text_.size() || s > e) return {};
    return text_.substr(s, e - s);
  }
  std::string folded(TSNode n) const { return foldBlanks(source(n)); }

  // A null node gives an empty name with a default span, so callers may pass an optional field
  // without testing it. For "(<+>)" the text is "<+>" while the span still covers the parentheses;
  // comments inside the brackets are stepped over.
  LocatedName name(TSNode n) const {
    LocatedName out;
    if (ts_node_is_null(n)) return out;
    out.span = span(n);
    auto kind = nodeType(n);
    if (kind == "prefix_id" || kind == "infix_id") {
      // (<+>) and `op`: the bare name inside, the span around.
      uint32_t count = ts_node_named_child_count(n);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode c = ts_node_named_child(n, i);
        if (!isCommentKind(nodeType(c))) {
          out.text = folded(c);
          return out;
        }
      }
    }
    out.text = folded(n);
    return out;
  }

  // "f, g :: Int" holds a binding_list and gives two names, any other node gives one. The empty
  // result for a null node is relied on by the signature cases of value(), which then try the
  // "names" field instead.
  std::vector<LocatedName> names(TSNode n) const {
    std::vector<LocatedName> out;
    if (ts_node_is_null(n)) return out;
    if (nodeIs(n, "binding_list")) {
      forEachChild(n, [&](std::string_view f, TSNode c) {
        if (f == "name") out.push_back(name(c));
      });
    } else {
      out.push_back(name(n));
    }
    return out;
  }

  // The type tree follows GHC's located types: names are leaves (the
  // parentheses of (->) or the parts of M.T are no types of their own),
  // forall binders stand one by one, and a promoted list or tuple holds
  // its elements directly.
  TypeNode typeTree(TSNode n) const {
    // Builds the tree without recording it in the sinks; ty() is the variant that records. Pick
    // this one for binders and for parts of a type whose whole is recorded elsewhere, or the
    // declaration's type list gains entries twice.
    TypeNode t;
    if (ts_node_is_null(n)) return t;
    t.kind = std::string(nodeType(n));
    t.text = folded(n);
    t.span = span(n);
    if (t.kind == "prefix_id" || t.kind == "infix_id" || t.kind == "qualified") return t;
    typeChildren(n, t.children);
    return t;
  }
  // Splices the children of a wrapper node into the parent's list instead of adding the wrapper:
  // "forall a b." yields a and b directly, and a promoted list '[a, b] yields a and b without a
  // list node between. An ordinary list or tuple keeps its own node.
  void typeChildren(TSNode n, std::vector<TypeNode>& out) const {
    bool promoted = nodeIs(n, "promoted");
    uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(n, i);
      auto kind = nodeType(c);
      if (isCommentKind(kind)) continue;
      if (kind == "quantified_variables" || (promoted && (kind == "list" || kind == "tuple")))
        typeChildren(c, out);
      else
        out.push_back(typeTree(c));
    }
  }

  // A type node that also goes to every enclosing declaration's type list.
  TypeNode ty(TSNode n) {
    // Copies the type into the list of each declaration now being built, not just the innermost. A
    // signature inside a where clause therefore appears both in the local declaration's types and
    // in those of the function around it.
    TypeNode t = typeTree(n);
    for (auto* sink : sinks_)
      sink->push_back(t);
    return t;
  }
  std::optional<TypeNode> optTy(TSNode n) {
    if (ts_node_is_null(n)) return std::nullopt;
    return ty(n);
  }

  // The context of a class, data or constructor declaration: the
  // constraints before "=>", which is how GHC locates them.
  std::optional<TypeNode> contextTy(TSNode n) {
    if (ts_node_is_null(n)) return std::nullopt;
    if (nodeIs(n, "context")) {
      TSNode inner = fieldChild(n, "context");
      if (!ts_node_is_null(inner)) return ty(inner);
    }
    return ty(n);
  }

  // Type annotations and applications anywhere inside an expression or
  // pattern; where clauses are left to their own declarations.
  void expressionTypes(TSNode n, bool skipWhere) {
    // skipWhere holds for the direct children of this node alone, since the recursion passes
    // false. matchesOf needs that: it builds the clause's own where itself, and visiting it here
    // too would record those types twice. A deeper let or where goes through localDecls, whose
    // declarations are discarded after their types have reached the sinks.
    forEachChild(n, [&](std::string_view f, TSNode c) {
      if (!ts_node_is_named(c) || isCommentKind(nodeType(c))) return;
      if (f == "type" || f == "kind") {
        ty(c);
      } else if (skipWhere && f == "binds") {
        return;
      } else if (nodeIs(c, "local_binds")) {
        // let or where inside an expression: built for the types it holds
        localDecls(c);
      } else {
        expressionTypes(c, false);
      }
    });
  }

  // Type variable binders; a binder is no type, but the kind of "(f :: k)" is.
  std::vector<TypeNode> tyVars(TSNode patterns) {
    // Binders go through typeTree, so they stay out of the type lists, but a kind annotation is a
    // type and goes through ty. For "(f :: k)" the binder is the whole parenthesised node, and k
    // is recorded from the "annotated" node inside it.
    std::vector<TypeNode> out;
    if (ts_node_is_null(patterns)) return out;
    uint32_t count = ts_node_named_child_count(patterns);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(patterns, i);
      if (isCommentKind(nodeType(c))) continue;
      out.push_back(typeTree(c));
      TSNode annotated = nodeIs(c, "parens") ? childOfType(c, "annotated") : c;
      TSNode kind = fieldChild(annotated, "kind");
      if (!ts_node_is_null(kind)) ty(kind);
    }
    return out;
  }
  // The counterpart of tyVars for places where the arguments are types rather than binders, such
  // as the left side of a family equation: here each argument is recorded in the sinks.
  std::vector<TypeNode> typeArgs(TSNode patterns) {
    std::vector<TypeNode> out;
    if (ts_node_is_null(patterns)) return out;
    uint32_t count = ts_node_named_child_count(patterns);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(patterns, i);
      if (!isCommentKind(nodeType(c))) out.push_back(ty(c));
    }
    return out;
  }

  // The name of a declaration head: the name field, or the operator of an
  // infix head such as "data a :+: b".
  LocatedName headName(TSNode n, std::vector<TypeNode>* vars) {
    // vars may be null when the caller wants the name alone, as equation() does because it reads
    // its patterns as types itself. The three shapes are tried in order: a name field, an infix
    // head, then a head in parentheses, which is unwrapped by recursion. A head of none of these
    // shapes gives an empty name.
    TSNode nm = fieldChild(n, "name");
    if (!ts_node_is_null(nm)) {
      if (vars) *vars = tyVars(fieldChild(n, "patterns"));
      return name(nm);
    }
    TSNode inf = childOfType(n, "infix");
    if (!ts_node_is_null(inf)) {
      LocatedName out;
      forEachChild(inf, [&](std::string_view f, TSNode c) {
        if (f == "operator")
          out = name(c);
        else if (f == "bind" && vars)
          vars->push_back(typeTree(c));
      });
      return out;
    }
    TSNode par = childOfType(n, "parens");
    if (!ts_node_is_null(par)) return headName(par, vars);
    return LocatedName{};
  }

  // Returns a single match; append() later joins the matches of adjacent equations. Types in the
  // clause are visited before the where declarations, so they come first in the declaration's type
  // list.
  std::vector<Match> matchesOf(TSNode clause) {
    Match m;
    m.span = span(clause);
    TSNode where = fieldChild(clause, "binds");
    expressionTypes(clause, true);
    if (!ts_node_is_null(where)) m.whereDecls = localDecls(where);
    return {std::move(m)};
  }

  std::vector<Declaration> localDecls(TSNode binds) {
    std::vector<Declaration> out;
    forEachChild(binds, [&](std::string_view, TSNode c) {
      if (!ts_node_is_named(c) || isCommentKind(nodeType(c))) return;
      if (auto d = declaration(c, Context::Local)) append(out, std::move(*d));
    });
    return out;
  }

  // Class is the one value that changes the result: it turns a signature into a class method
  // signature and marks a family as associated. The others are passed along but treated alike by
  // value().
  enum class Context { Top, Class, Instance, Local };

  // Appends d, merging the adjacent equations of one function as GHC does.
  static void append(std::vector<Declaration>& out, Declaration d) {
    // "f 0 = 1" followed by "f n = n" becomes one binding with two matches. The first equation
    // keeps its name, infix flag and start, and the end moves to that of the second. Adjacency is
    // required: a signature between the two leaves them separate. Empty names are excluded, since
    // two damaged bindings without a readable name are not known to be one function.
    if (!out.empty()) {
      auto* prev = std::get_if<FunctionBinding>(&out.back().value);
      auto* next = std::get_if<FunctionBinding>(&d.value);
      if (prev && next && prev->name.text == next->name.text && !prev->matches.empty() &&
          !next->name.text.empty()) {
        for (auto& m : next->matches)
          prev->matches.push_back(std::move(m));
        out.back().span.endLine = d.span.endLine;
        out.back().span.endCol = d.span.endCol;
        out.back().span.endByte = d.span.endByte;
        for (auto& t : d.types)
          out.back().types.push_back(std::move(t));
        return;
      }
    }
    out.push_back(std::move(d));
  }

  // Handles a plain name, an infix head and a head in parentheses. The infix flag is set when the
  // name comes from an operator position, also when that infix head sits inside parentheses, as in
  // "(x <+> y) z = ...".
  FunctionBinding functionBinding(TSNode n) {
    FunctionBinding fb;
    TSNode nm = fieldChild(n, "name");
    if (!ts_node_is_null(nm)) {
      fb.name = name(nm);
    } else {
      // x <+> y = ..., a `op` b = ..., or (f x) y = ...
      TSNode head = childOfType(n, "infix");
      TSNode parens = fieldChild(n, "parens");
      // Peels one pair of parentheses per round until a name or an infix head turns up. For "((f
      // x) y) z" the first round finds neither and moves inward, and the second finds f. Breaking
      // on a name leaves head null, so infix stays false.
      while (ts_node_is_null(head) && !ts_node_is_null(parens)) {
        TSNode inner = fieldChild(parens, "name");
        if (!ts_node_is_null(inner)) {
          fb.name = name(inner);
          break;
        }
        head = childOfType(parens, "infix");
        parens = fieldChild(parens, "parens");
      }
      if (!ts_node_is_null(head)) {
        fb.name = name(fieldChild(head, "operator"));
        fb.infix = true;
      }
    }
    fb.matches = matchesOf(n);
    return fb;
  }

  // Walks the pattern and collects the names it binds, in source order. For "all@(x, Just y)" the
  // name before '@' goes to asBinders, while x and y go to variables.
  void patternVariables(TSNode n, PatternBinding& pb) {
    auto kind = nodeType(n);
    if (kind == "variable") {
      pb.variables.push_back(name(n));
      return;
    }
    // A field label, a constructor or a qualified name binds nothing, so the walk stops here
    // before it reaches a variable node inside one of them.
    if (kind == "field_name" || kind == "constructor" || kind == "qualified") return;
    forEachChild(n, [&](std::string_view f, TSNode c) {
      if (!ts_node_is_named(c) || isCommentKind(nodeType(c))) return;
      if (kind == "as" && f == "bind") {
        pb.asBinders.push_back(name(c));
        return;
      }
      // A variable inside a type annotation is a type variable, not something the pattern binds.
      // The annotation itself is recorded separately by expressionTypes.
      if (f == "type" || f == "kind") return;
      patternVariables(c, pb);
    });
  }

  // Covers the three constructor nodes: data, newtype and GADT. Argument and field types are
  // recorded in the sinks as they are read, so they also appear in the type list of the enclosing
  // data declaration.
  ConDecl constructor(TSNode n) {
    ConDecl con;
    con.span = span(n);
    auto kind = nodeType(n);
    if (kind == "data_constructor") {
      con.context = contextTy(fieldChild(n, "context"));
      TSNode body = fieldChild(n, "constructor");
      if (ts_node_is_null(body)) return con;
      auto bk = nodeType(body);
      if (bk == "prefix") {
        con.form = ConForm::Prefix;
        uint32_t unpack = UINT32_MAX; // {-# UNPACK #-} belongs to the argument after it
        forEachChild(body, [&](std::string_view f, TSNode c) {
          if (f == "name") {
            con.names.push_back(name(c));
          } else if (f == "field") {
            TypeNode arg = ty(c);
            if (unpack != UINT32_MAX) {
              arg.span = index_.span(unpack, arg.span.endByte);
              arg.text = foldBlanks(
                  text_.substr(arg.span.startByte, arg.span.endByte - arg.span.startByte));
              // ty() has already appended the narrow version to each sink, so the last element of
              // each is the entry to replace. This holds only while nothing else is recorded
              // between that call and this loop.
              for (auto* sink : sinks_)
                sink->back() = arg;
            }
            con.args.push_back(std::move(arg));
            unpack = UINT32_MAX;
          } else if (nodeIs(c, "pragma")) {
            unpack = ts_node_start_byte(c);
          }
        });
      } else if (bk == "infix") {
        con.form = ConForm::Infix;
        forEachChild(body, [&](std::string_view f, TSNode c) {
          if (f == "operator")
            con.names.push_back(name(c));
          else if (f == "left_operand" || f == "right_operand")
            con.args.push_back(ty(c));
        });
      } else if (bk == "record") {
        con.form = ConForm::Record;
        con.names.push_back(name(fieldChild(body, "name")));
        con.fields = fields(fieldChild(body, "fields"));
      } else if (bk == "special") {
        con.names.push_back(name(body));
      }
    } else if (kind == "newtype_constructor") {
      con.names.push_back(name(fieldChild(n, "name")));
      TSNode f = fieldChild(n, "field");
      if (nodeIs(f, "record")) {
        con.form = ConForm::Record;
        con.fields = fields(f);
      } else if (!ts_node_is_null(f)) {
        con.form = ConForm::Prefix;
        // The argument type is the first named child of the field node; the wrapper itself is used
        // when it has no named child.
        TSNode inner = ts_node_named_child(f, 0);
        con.args.push_back(ty(ts_node_is_null(inner) ? f : inner));
      }
    } else if (kind == "gadt_constructor") {
      con.form = ConForm::Gadt;
      TSNode nm = fieldChild(n, "name");
      con.names = ts_node_is_null(nm) ? names(fieldChild(n, "names")) : names(nm);
      con.context = contextTy(fieldChild(n, "context"));
      TSNode t = fieldChild(n, "type");
      if (nodeIs(t, "record")) {
        con.form = ConForm::GadtRecord;
        con.fields = fields(fieldChild(t, "fields"));
        // A GADT record's braces and result together are no type to list, so typeTree is used for
        // the whole. The field types are recorded by fields() and the result type by ty() below,
        // which also leaves it in args.
        con.gadtType = typeTree(t);
        forEachChild(t, [&](std::string_view f, TSNode c) {
          if (f == "type") con.args.push_back(ty(c));
        });
      } else if (!ts_node_is_null(t)) {
        TSNode inner = fieldChild(t, "type");
        con.gadtType = ty(ts_node_is_null(inner) ? t : inner);
      }
    }
    return con;
  }

  // "x, y :: Int" is one FieldDecl with two names, and its type is recorded once. Both the field
  // label and the node kind must be "field", which keeps punctuation and comments out.
  std::vector<FieldDecl> fields(TSNode n) {
    std::vector<FieldDecl> out;
    if (ts_node_is_null(n)) return out;
    forEachChild(n, [&](std::string_view f, TSNode c) {
      if (f != "field" || !nodeIs(c, "field")) return;
      FieldDecl fd;
      fd.span = span(c);
      forEachChild(c, [&](std::string_view g, TSNode d) {
        if (g == "name")
          fd.names.push_back(name(d));
        else if (g == "type")
          fd.type = ty(d);
      });
      out.push_back(std::move(fd));
    });
    return out;
  }

  DataDecl dataDecl(TSNode n, bool isNewtype) {
    DataDecl dd;
    dd.isNewtype = isNewtype;
    dd.context = contextTy(fieldChild(n, "context"));
    dd.name = headName(n, &dd.tyVars);
    dd.kind = optTy(fieldChild(n, "kind"));
    forEachChild(n, [&](std::string_view f, TSNode c) {
      // Data declarations wrap their constructors in a "constructors" node, whose kind tells GADT
      // syntax from the ordinary one; a newtype has a single "constructor" child, taken by the
      // next branch.
      if (f == "constructors") {
        dd.gadtSyntax = nodeIs(c, "gadt_constructors");
        forEachChild(c, [&](std::string_view g, TSNode k) {
          if (g == "constructor") dd.constructors.push_back(constructor(k));
        });
      } else if (f == "constructor") {
        dd.constructors.push_back(constructor(c));
      } else if (f == "deriving") {
        DerivingClause dc;
        dc.span = span(c);
        forEachChild(c, [&](std::string_view g, TSNode k) {
          if (g == "strategy")
            dc.strategy = folded(k);
          else if (g == "classes") {
            // "deriving (Show, Eq)" is split into two classes, and "deriving (Show)" gives Show
            // without its parentheses. A bare class goes in whole. Several deriving clauses on one
            // declaration stay separate entries, each with its own strategy.
            if (nodeIs(k, "tuple") || nodeIs(k, "parens")) {
              uint32_t count = ts_node_named_child_count(k);
              for (uint32_t i = 0; i < count; ++i) {
                TSNode e = ts_node_named_child(k, i);
                if (!isCommentKind(nodeType(e))) dc.classes.push_back(ty(e));
              }
            } else {
              dc.classes.push_back(ty(k));
            }
          }
        });
        dd.deriving.push_back(std::move(dc));
      }
    });
    return dd;
  }

  // Context, class name and arguments of an instance or deriving head, as one node.
  // An instance or deriving head shaped as GHC locates it: the class
  // applied to its arguments, under a qualified type when there is a
  // context ("Show a => Show (T a)").
  TypeNode instanceHead(TSNode n) {
    // Value-initialised nodes are null nodes to tree-sitter, so a part the head lacks can be
    // tested with ts_node_is_null after the loop. Collecting first and assembling afterwards makes
    // the result independent of the order of the children.
    TSNode context{}, cls{}, forall{};
    std::vector<TSNode> args;
    forEachChild(n, [&](std::string_view f, TSNode c) {
      if (f == "context")
        context = c;
      else if (f == "name")
        cls = c;
      else if (f == "forall")
        forall = c;
      else if (f == "patterns") {
        uint32_t count = ts_node_named_child_count(c);
        for (uint32_t i = 0; i < count; ++i) {
          TSNode p = ts_node_named_child(c, i);
          if (!isCommentKind(nodeType(p))) args.push_back(p);
        }
      }
    });
    auto make = [&](std::string kind, uint32_t s, uint32_t e) {
      TypeNode t;
      t.kind = std::move(kind);
      t.span = index_.span(s, e);
      t.text = foldBlanks(text_.substr(t.span.startByte, t.span.endByte - t.span.startByte));
      return t;
    };
    // Without a class name there is nothing to locate: the result is a node with empty text at the
    // start of the declaration, and it is not recorded in the sinks.
    if (ts_node_is_null(cls)) return make("apply", ts_node_start_byte(n), ts_node_start_byte(n));
    // The class, context and forall layers share this end and differ in their start. For "Show a
    // => Show (T a)" the inner node covers "Show (T a)" with children Show and (T a), and the
    // context node covers the full text with the constraint and the inner node as children.
    uint32_t end = args.empty() ? ts_node_end_byte(cls) : ts_node_end_byte(args.back());
    TypeNode head =
        make(args.empty() ? std::string(nodeType(cls)) : "apply", ts_node_start_byte(cls), end);
    if (!args.empty()) {
      head.children.push_back(typeTree(cls));
      for (TSNode a : args)
        head.children.push_back(typeTree(a));
    }
    if (!ts_node_is_null(context)) {
      TypeNode qualified = make("context", ts_node_start_byte(context), end);
      TSNode inner = fieldChild(context, "context");
      qualified.children.push_back(typeTree(ts_node_is_null(inner) ? context : inner));
      qualified.children.push_back(std::move(head));
      head = std::move(qualified);
    }
    if (!ts_node_is_null(forall)) {
      TypeNode quantified = make("forall", ts_node_start_byte(forall), end);
      quantified.children.push_back(std::move(head));
      head = std::move(quantified);
    }
    // Just the outermost layer is recorded. Its parts were built with typeTree, so the class, the
    // arguments and the constraint are found as children of this entry and not as entries of their
    // own.
    for (auto* sink : sinks_)
      sink->push_back(head);
    return head;
  }

  TypeFamilyEquation equation(TSNode n) {
    TypeFamilyEquation eq;
    eq.span = span(n);
    eq.name = headName(n, nullptr);
    eq.patterns = typeArgs(fieldChild(n, "patterns"));
    // The right side carries no field label, so it is found by position: the first named child
    // without a label after the "=" token, comments aside. Anything before "=" belongs to the head
    // and was read above.
    bool afterEquals = false;
    forEachChild(n, [&](std::string_view f, TSNode c) {
      if (!ts_node_is_named(c)) {
        if (nodeType(c) == "=") afterEquals = true;
        return;
      }
      if (afterEquals && f.empty() && !isCommentKind(nodeType(c)) && !eq.rhs) eq.rhs = ty(c);
    });
    return eq;
  }

  // A class or instance without a where part has no declarations node and gives an empty list.
  // Children pass through append(), so the equations of one method merge just as at top level.
  std::vector<Declaration> body(TSNode n, Context ctx) {
    std::vector<Declaration> out;
    if (ts_node_is_null(n)) return out;
    forEachChild(n, [&](std::string_view f, TSNode c) {
      if (f != "declaration") return;
      if (auto d = declaration(c, ctx)) append(out, std::move(*d));
    });
    return out;
  }

  static std::string upper(std::string s) {
    for (auto& c : s)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  DeclarationValue pragma(TSNode n) {
    std::string_view s = source(n);
    size_t i = s.find("{-#");
    i = i == std::string_view::npos ? 0 : i + 3;
    // The casts to unsigned char matter: the <cctype> functions are undefined for negative values,
    // which bytes of non-ASCII text have where char is signed.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
      ++i;
    size_t j = i;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
      ++j;
    std::string word = upper(std::string(s.substr(i, j - i)));
    static const char* const signatures[] = {"INLINE",     "NOINLINE",   "INLINABLE", "INLINEABLE",
                                             "SPECIALISE", "SPECIALIZE", "MINIMAL",   "COMPLETE",
                                             "SCC",        "OPAQUE"};
    for (const char* sig : signatures)
      if (word == sig) return PragmaSignature{word, foldBlanks(s)};
    return OtherDecl{"pragma " + word};
  }

  std::optional<Declaration> declaration(TSNode n, Context ctx) {
    auto kind = nodeType(n);
    if (isCommentKind(kind) || kind == "ERROR" || kind == "cpp") return std::nullopt;
    Declaration d;
    d.span = span(n);
    // From here until the pop, ty() also writes into d.types. The pointer is good because d stays
    // in place for the whole of value(); nested declarations push theirs on top and pop them in
    // reverse order. Returning or moving d before the pop would leave a dangling sink.
    sinks_.push_back(&d.types);
    d.value = value(n, kind, ctx);
    sinks_.pop_back();
    return d;
  }

  // Chooses the model type from the grammar's node kind. A kind with no case here is kept as
  // OtherDecl under its own name, so a declaration does not disappear from the list because its
  // form is unknown.
  DeclarationValue value(TSNode n, std::string_view kind, Context ctx) {
    if (kind == "function") return functionBinding(n);
    if (kind == "bind") {
      TSNode nm = fieldChild(n, "name");
      // "x = 1" has a name and is modelled as a function with no arguments. A binding such as "(a,
      // b) = p" has a pattern in its place and becomes a PatternBinding.
      if (!ts_node_is_null(nm)) {
        FunctionBinding fb;
        fb.name = name(nm);
        fb.matches = matchesOf(n);
        return fb;
      }
      PatternBinding pb;
      TSNode pat = fieldChild(n, "pattern");
      if (!ts_node_is_null(pat)) {
        // typeTree serves here as a general tree builder. The pattern is no type, so it is not
        // recorded and its kind is overwritten; types annotated inside it are picked up by
        // expressionTypes below.
        pb.pattern = typeTree(pat);
        pb.pattern.kind = "pattern";
        patternVariables(pat, pb);
        expressionTypes(pat, false);
      }
      Match m;
      m.span = span(n);
      forEachChild(n, [&](std::string_view f, TSNode c) {
        if (f == "match" || f == "expression")
          expressionTypes(c, false);
        else if (f == "binds")
          m.whereDecls = localDecls(c);
      });
      pb.matches.push_back(std::move(m));
      return pb;
    }
    if (kind == "signature") {
      auto ns = names(fieldChild(n, "name"));
      if (ns.empty()) ns = names(fieldChild(n, "names"));
      TSNode t = fieldChild(n, "type");
      TypeNode type = ts_node_is_null(t) ? TypeNode{} : ty(t);
      if (ctx == Context::Class) return ClassMethodSignature{std::move(ns), std::move(type), false};
      return TypeSignature{std::move(ns), std::move(type)};
    }
    if (kind == "default_signature") {
      TSNode sig = fieldChild(n, "signature");
      auto ns = names(fieldChild(sig, "name"));
      if (ns.empty()) ns = names(fieldChild(sig, "names"));
      TSNode t = fieldChild(sig, "type");
      return ClassMethodSignature{std::move(ns), ts_node_is_null(t) ? TypeNode{} : ty(t), true};
    }
    if (kind == "fixity") {
      FixitySignature fx;
      forEachChild(n, [&](std::string_view f, TSNode c) {
        if (f == "associativity")
          fx.associativity = std::string(source(c));
        else if (f == "precedence") {
          // std::stoi throws on text that is no number or is out of range. The precedence then
          // keeps its default and the rest of the fixity declaration is still read.
          try {
            fx.precedence = std::stoi(std::string(source(c)));
          } catch (...) {
          }
        } else if (f == "operator")
          fx.operators.push_back(name(c));
      });
      return fx;
    }
    if (kind == "pragma") return pragma(n);
    if (kind == "kind_signature") {
      KindSignature ks;
      ks.name = headName(n, nullptr);
      TSNode k = fieldChild(n, "kind");
      if (!ts_node_is_null(k)) ks.kind = ty(k);
      return ks;
    }
    // The string has to equal the grammar's node kind letter for letter. Respelling it would send
    // type synonyms to the OtherDecl fallback at the end.
    if (kind == "type_synomym") {
      TypeSynonym ts;
      ts.name = headName(n, &ts.tyVars);
      TSNode t = fieldChild(n, "type");
      if (!ts_node_is_null(t)) ts.rhs = ty(t);
      return ts;
    }
    if (kind == "data_type") return dataDecl(n, false);
    if (kind == "newtype") return dataDecl(n, true);
    if (kind == "class") {
      ClassDecl cd;
      cd.context = contextTy(fieldChild(n, "context"));
      cd.name = headName(n, &cd.tyVars);
      TSNode fds = fieldChild(n, "fundeps");
      if (!ts_node_is_null(fds))
        forEachChild(fds, [&](std::string_view f, TSNode c) {
          if (f == "fundep") cd.fundeps.push_back(folded(c));
        });
      cd.body = body(fieldChild(n, "declarations"), Context::Class);
      return cd;
    }
    if (kind == "instance") {
      InstanceDecl id;
      id.head = instanceHead(n);
      forEachChild(n, [&](std::string_view, TSNode c) {
        if (nodeIs(c, "pragma")) id.overlap = upper(foldBlanks(source(c)));
      });
      id.body = body(fieldChild(n, "declarations"), Context::Instance);
      return id;
    }
    if (kind == "type_family" || kind == "data_family") {
      FamilyDecl fd;
      fd.associated = ctx == Context::Class;
      fd.flavour = kind == "data_family" ? FamilyFlavour::Data : FamilyFlavour::OpenType;
      fd.name = headName(n, &fd.tyVars);
      fd.resultKind = optTy(fieldChild(n, "kind"));
      TSNode closed = fieldChild(n, "closed_family");
      // The presence of the closed_family node decides the flavour, even when it holds no
      // equation.
      if (!ts_node_is_null(closed)) {
        fd.flavour = FamilyFlavour::ClosedType;
        forEachChild(closed, [&](std::string_view f, TSNode c) {
          if (f == "equation") fd.equations.push_back(equation(c));
        });
      }
      return fd;
    }
    if (kind == "type_instance") return TypeFamilyInstance{equation(n)};
    if (kind == "data_instance") {
      DataFamilyInstance di;
      TSNode inner = childOfType(n, "data_type");
      bool isNewtype = false;
      if (ts_node_is_null(inner)) {
        inner = childOfType(n, "newtype");
        isNewtype = true;
      }
      if (!ts_node_is_null(inner)) {
        di.patterns = typeArgs(fieldChild(inner, "patterns"));
        di.data = dataDecl(inner, isNewtype);
        // dataDecl reads the head's arguments as binders, but in an instance such as "data
        // instance F Int" they are types, already stored in patterns. Clearing the list keeps them
        // from passing for type variables.
        di.data.tyVars.clear();
      }
      return di;
    }
    if (kind == "foreign_import" || kind == "foreign_export") {
      ForeignDecl fd;
      fd.isImport = kind == "foreign_import";
      forEachChild(n, [&](std::string_view f, TSNode c) {
        if (f == "calling_convention")
          fd.callingConvention = folded(c);
        else if (f == "safety")
          fd.safety = folded(c);
        else if (f == "entity")
          fd.entity = folded(c);
        else if (f == "signature") {
          auto ns = names(fieldChild(c, "name"));
          if (!ns.empty()) fd.name = ns.front();
          TSNode t = fieldChild(c, "type");
          if (!ts_node_is_null(t)) fd.type = ty(t);
        }
      });
      return fd;
    }
    if (kind == "deriving_instance") {
      StandaloneDeriving sd;
      TSNode st = fieldChild(n, "strategy");
      if (!ts_node_is_null(st)) sd.strategy = folded(st);
      sd.head = instanceHead(n);
      return sd;
    }
    if (kind == "pattern_synonym") return patternSynonym(n);
    return OtherDecl{std::string(kind)};
  }

  // One grammar node covers both forms: a signature child gives the type of one or more synonyms,
  // an equation child gives a definition. With neither, an empty PatternSynonym is returned.
  DeclarationValue patternSynonym(TSNode n) {
    TSNode sig = childOfType(n, "signature");
    if (!ts_node_is_null(sig)) {
      PatternSynonymSignature ps;
      ps.names = names(fieldChild(sig, "synonym"));
      TSNode t = fieldChild(sig, "type");
      if (!ts_node_is_null(t)) ps.type = ty(t);
      return ps;
    }
    PatternSynonym syn;
    TSNode eq = childOfType(n, "equation");
    if (ts_node_is_null(eq)) return syn;
    bool arrow = false;
    forEachChild(eq, [&](std::string_view f, TSNode c) {
      if (!ts_node_is_named(c) && (nodeType(c) == "<-" || nodeType(c) == "←")) arrow = true;
      if (f == "constructors") syn.direction = PatSynDirection::ExplicitBidirectional;
    });
    // A definition with a where clause is written with "<-" as well, so the arrow means one-way
    // only if no constructors part was seen. With "=" neither branch applies and the default
    // direction stays.
    if (arrow && syn.direction != PatSynDirection::ExplicitBidirectional)
      syn.direction = PatSynDirection::Unidirectional;
    TSNode lhs = fieldChild(eq, "synonym");
    auto lk = nodeType(lhs);
    if (lk == "apply") {
      // P x y: the head is the innermost function
      TSNode head = lhs;
      std::vector<LocatedName> args;
      // Application nests to the left, so "P x y" is (P x) y. The loop meets y first and then x,
      // and inserting each at the front restores source order; what remains at the end is P.
      while (nodeIs(head, "apply")) {
        TSNode arg = fieldChild(head, "argument");
        if (!ts_node_is_null(arg)) args.insert(args.begin(), name(arg));
        head = fieldChild(head, "function");
      }
      syn.name = name(head);
      syn.args = std::move(args);
    } else if (lk == "record") {
      syn.record = true;
      syn.name = name(fieldChild(lhs, "constructor"));
      forEachChild(lhs, [&](std::string_view f, TSNode c) {
        if (f == "field") {
          TSNode fn = fieldChild(c, "field");
          syn.args.push_back(name(ts_node_is_null(fn) ? c : fn));
        }
      });
    } else if (lk == "infix") {
      forEachChild(lhs, [&](std::string_view f, TSNode c) {
        if (f == "operator")
          syn.name = name(c);
        else if (f == "left_operand" || f == "right_operand")
          syn.args.push_back(name(c));
      });
    } else if (!ts_node_is_null(lhs)) {
      syn.name = name(lhs);
    }
    return syn;
  }

  ModuleHeader header(TSNode n) {
    ModuleHeader h;
    h.span = span(n);
    TSNode m = fieldChild(n, "module");
    if (!ts_node_is_null(m)) h.name = name(m);
    TSNode ex = fieldChild(n, "exports");
    // A missing export list leaves exports unset, while "module M () where" gives a list with no
    // items. The two mean different things in Haskell: the first exports everything the module
    // defines, the second nothing but instances.
    if (!ts_node_is_null(ex)) {
      ExportList el;
      el.span = span(ex);
      forEachChild(ex, [&](std::string_view, TSNode c) {
        if (!ts_node_is_named(c) || isCommentKind(nodeType(c))) return;
        el.items.push_back(ExportItem{folded(c), span(c)});
      });
      h.exports = std::move(el);
    }
    return h;
  }

  // Most parts come from field labels, but the words qualified, hiding and safe are plain tokens,
  // recognised by kind and by not being named nodes. Without the second test, a named node of kind
  // "qualified", such as a dotted name, would count as the keyword.
  ImportDecl import(TSNode n) {
    ImportDecl im;
    im.span = span(n);
    bool seenModule = false;
    bool hiding = false;
    uint32_t hidingStart = 0;
    forEachChild(n, [&](std::string_view f, TSNode c) {
      auto k = nodeType(c);
      if (f == "module") {
        im.moduleName = name(c);
        seenModule = true;
      } else if (f == "alias") {
        im.alias = name(c);
      } else if (f == "package") {
        std::string p = folded(c);
        // The quotes of a package import are removed, so "\"base\"" is stored as base. The size
        // test keeps a lone quote from counting as both ends.
        if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
        im.package = p;
      } else if (f == "names") {
        ImportList il;
        il.span = span(c);
        forEachChild(c, [&](std::string_view g, TSNode e) {
          if (g == "name") il.items.push_back(ImportItem{folded(e), span(e)});
        });
        im.importList = std::move(il);
      } else if (k == "qualified" && !ts_node_is_named(c)) {
        // Children come in source order, so whether the module name has been seen tells "import
        // qualified M" from "import M qualified".
        im.qualified = seenModule ? ImportQualified::QualifiedPost : ImportQualified::QualifiedPre;
      } else if (k == "hiding" && !ts_node_is_named(c)) {
        hiding = true;
        hidingStart = ts_node_start_byte(c);
      } else if (k == "safe" && !ts_node_is_named(c)) {
        im.safe = true;
      } else if (k == "pragma") {
        std::string u = upper(std::string(source(c)));
        if (u.find("SOURCE") != std::string::npos) im.source = true;
      }
    });
    // "safe" is blank for the grammar: read it between keyword and module name
    if (!im.safe && ts_node_start_byte(n) + 6 < im.moduleName.span.startByte) {
      std::string_view gap = text_.substr(ts_node_start_byte(n) + 6,
                                          im.moduleName.span.startByte - ts_node_start_byte(n) - 6);
      size_t w = gap.find_first_not_of(" \t\r\n");
      if (w != std::string_view::npos && gap.substr(w).starts_with("safe") &&
          (w + 4 == gap.size() || std::isspace(static_cast<unsigned char>(gap[w + 4]))))
        im.safe = true;
    }
    if (im.importList && hiding) {
      // GHC's hiding list begins at the keyword
      im.importList->hiding = true;
      im.importList->span = index_.span(hidingStart, im.importList->span.endByte);
    }
    return im;
  }

private:
  std::string_view text_;
  const LineIndex& index_;
  // The type lists of the declarations under construction, outermost first. declaration() pushes
  // and pops them, ty() and instanceHead() write to them.
  std::vector<std::vector<TypeNode>*> sinks_;
};

// Comments and problems of one tree, optionally only those starting at or
// after from and before to.
void collectExtras(TSNode root, const Builder& b, uint32_t from, uint32_t to,
                   std::vector<Comment>& comments, std::vector<ParseProblem>& problems) {
  // Walks the tree in document order with a cursor and no recursion. The range test looks at where
  // a node starts, and nodes outside the range are still entered, because a large node that starts
  // before from can contain comments inside the range.
  TsCursor cursor(root);
  auto* c = cursor.get();
  // In a tree without errors the tests for missing and ERROR nodes are skipped altogether.
  bool hasError = ts_node_has_error(root);
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(c);
    uint32_t start = ts_node_start_byte(n);
    bool inRange = start >= from && start < to;
    auto kind = nodeType(n);
    bool descend = true;
    if (kind == "comment" || kind == "haddock" || kind == "pragma") {
      if (inRange) {
        Comment cm;
        cm.span = b.span(n);
        // A line comment runs to the line feed: GHC counts a carriage return
        // before it as part of the comment.
        if (cm.span.endByte < b.text().size() && b.text()[cm.span.endByte] == '\r')
          cm.span = b.exactSpan(cm.span.startByte, cm.span.endByte + 1);
        cm.text =
            std::string(b.text().substr(cm.span.startByte, cm.span.endByte - cm.span.startByte));
        bool block = cm.text.starts_with("{-");
        if (kind == "pragma")
          cm.kind = CommentKind::Pragma;
        else if (kind == "haddock")
          cm.kind = block ? CommentKind::DocBlock : CommentKind::DocLine;
        else
          cm.kind = block ? CommentKind::Block : CommentKind::Line;
        comments.push_back(std::move(cm));
      }
      descend = false;
    } else if (hasError && ts_node_is_missing(n)) {
      if (inRange)
        problems.push_back(
            ParseProblem{ParseProblemKind::Missing, "missing " + std::string(kind), b.span(n)});
    } else if (hasError && kind == "ERROR") {
      // The grammar flags a tab after a block comment as an error; blank
      // text can never be a syntax error, so such nodes are dropped.
      SyntaxSpan sp = b.span(n);
      if (inRange && sp.startByte < sp.endByte) {
        std::string what = foldBlanks(b.source(n));
        if (what.size() > 24) what = what.substr(0, 24) + "...";
        problems.push_back(ParseProblem{ParseProblemKind::Unexpected, "unexpected " + what, sp});
      }
    }
    if (descend && ts_tree_cursor_goto_first_child(c)) continue;
    // With no child to enter, moves to the next sibling, climbing as long as there is none.
    // Running out of parents means the root has been finished, which ends the walk.
    while (!ts_tree_cursor_goto_next_sibling(c)) {
      if (!ts_tree_cursor_goto_parent(c)) return;
    }
  }
}

// Byte offsets where a top-level declaration may begin: lines whose first
// non-blank character stands in the layout column, other than comment and
// CPP lines, outside block comments.
std::vector<uint32_t> chunkStarts(std::string_view text, uint32_t from, int column) {
  // The offsets returned are those of the line starts, before any indentation, and come out in
  // ascending order; buildParsedModule relies on that for its binary searches.
  std::vector<uint32_t> out;
  int depth = 0;
  uint32_t i = from;
  while (i < text.size()) {
    uint32_t lineStart = i;
    uint32_t end = i;
    while (end < text.size() && text[end] != '\n')
      ++end;
    uint32_t first = lineStart;
    while (first < end && (text[first] == ' ' || text[first] == '\t'))
      ++first;
    // depth still holds the state from the end of the previous line, so a line that begins inside
    // a block comment gives no start, even when the comment closes on it and code follows.
    if (depth == 0 && first < end && advanceColumn(text, lineStart, first, 1) == column) {
      std::string_view rest = text.substr(first);
      bool comment = rest.starts_with("--") || rest.starts_with("{-");
      // Blank here covers what the loop above did not skip, such as the carriage return of an
      // otherwise empty line, which would else count as a declaration.
      if (!std::isspace(static_cast<unsigned char>(text[first])) && text[first] != '#' && !comment)
        out.push_back(lineStart);
    }
    // Updates the nesting depth for the lines that follow. Block comments nest in Haskell, hence a
    // counter and not a flag, and a "--" outside a block comment ends the scan so that a "{-"
    // after it opens nothing.
    for (uint32_t k = lineStart; k < end; ++k) {
      if (text[k] == '{' && k + 1 < end && text[k + 1] == '-') {
        ++depth;
        ++k;
      } else if (depth > 0 && text[k] == '-' && k + 1 < end && text[k + 1] == '}') {
        --depth;
        ++k;
      } else if (depth == 0 && text[k] == '-' && k + 1 < end && text[k + 1] == '-') {
        break;
      }
    }
    i = end + 1;
  }
  return out;
}

// One place a doc comment can be attached to. The pointer reaches into the module's declaration
// vectors, so slots are good only as long as none of those vectors grows or moves its elements.
struct DocSlot {
  uint32_t start;
  uint32_t end;
  std::optional<DocComment>* doc;
};

// Adds the outer declaration before its constructors, fields, body or local declarations. The
// stable sort in attachDocs keeps that order for equal starts, so an outer slot precedes an inner
// one that begins at the same byte.
void docSlots(std::vector<Declaration>& decls, std::vector<DocSlot>& out) {
  for (auto& d : decls) {
    out.push_back({d.span.startByte, d.span.endByte, &d.doc});
    auto visitData = [&](DataDecl& dd) {
      for (auto& con : dd.constructors) {
        out.push_back({con.span.startByte, con.span.endByte, &con.doc});
        for (auto& f : con.fields)
          out.push_back({f.span.startByte, f.span.endByte, &f.doc});
      }
    };
    if (auto* dd = std::get_if<DataDecl>(&d.value)) visitData(*dd);
    if (auto* di = std::get_if<DataFamilyInstance>(&d.value)) visitData(di->data);
    if (auto* cd = std::get_if<ClassDecl>(&d.value)) docSlots(cd->body, out);
    if (auto* id = std::get_if<InstanceDecl>(&d.value)) docSlots(id->body, out);
    // local declarations take the comments written inside their binding
    auto local = [&](std::vector<Match>& ms) {
      for (auto& m : ms)
        docSlots(m.whereDecls, out);
    };
    if (auto* f = std::get_if<FunctionBinding>(&d.value)) local(f->matches);
    if (auto* p = std::get_if<PatternBinding>(&d.value)) local(p->matches);
  }
}

void attachDocs(ParsedModule& m) {
  std::vector<DocSlot> slots;
  if (m.header) slots.push_back({m.header->span.startByte, m.header->span.endByte, &m.header->doc});
  docSlots(m.declarations, slots);
  std::stable_sort(slots.begin(), slots.end(),
                   [](const DocSlot& a, const DocSlot& b) { return a.start < b.start; });
  for (const auto& c : m.comments) {
    if (c.kind != CommentKind::DocLine && c.kind != CommentKind::DocBlock) continue;
    DocComment doc{docKindOf(c.text), c.text, c.span};
    // A Next comment goes to the first slot that starts at or after its end, and is dropped when
    // none follows. A slot that already has a comment keeps it, so with two in a row before one
    // declaration the earlier wins.
    if (doc.kind == DocKind::Next) {
      auto it = std::lower_bound(slots.begin(), slots.end(), c.span.endByte,
                                 [](const DocSlot& s, uint32_t b) { return s.start < b; });
      if (it != slots.end() && !*it->doc) *it->doc = doc;
    } else if (doc.kind == DocKind::Previous) {
      auto it = std::lower_bound(slots.begin(), slots.end(), c.span.startByte,
                                 [](const DocSlot& s, uint32_t b) { return s.start < b; });
      if (it != slots.begin()) {
        --it;
        if (!*it->doc) *it->doc = doc;
      }
    }
  }
}

} // namespace

// Lets code outside this file add declarations under the same merging rule as the builder.
void appendDeclaration(std::vector<Declaration>& out, Declaration d) {
  Builder::append(out, std::move(d));
}

// Columns count from 1, so column 1 asks for declarations at the left margin.
std::vector<uint32_t> topLevelStarts(std::string_view text, uint32_t from, int column) {
  return chunkStarts(text, from, column);
}

// The tree must come from grammarText(text), whose offsets match text byte for byte. Works in a
// fixed order: gather top-level nodes, reparse the damaged ones in chunks, drop overlaps, build
// declarations, gather comments and problems, and attach docs once everything else has settled.
ParsedModule buildParsedModule(const TSTree* tree, std::string_view text, TsParser& parser) {
  ParsedModule m;
  LineIndex index(text);
  Builder b(text, index);
  TSNode root = ts_tree_root_node(tree);

  std::vector<TSNode> top; // candidate top-level declaration nodes, in order
  uint32_t declStart = static_cast<uint32_t>(text.size());
  forEachChild(root, [&](std::string_view, TSNode c) {
    auto kind = nodeType(c);
    if (kind == "header") {
      m.header = b.header(c);
    } else if (kind == "imports") {
      forEachChild(c, [&](std::string_view, TSNode i) {
        if (nodeIs(i, "import")) m.imports.push_back(b.import(i));
      });
    } else if (kind == "declarations") {
      declStart = std::min(declStart, ts_node_start_byte(c));
      forEachChild(c, [&](std::string_view, TSNode d) {
        // An import can also turn up among the declarations; it is still filed with the imports.
        if (nodeIs(d, "import")) {
          m.imports.push_back(b.import(d));
        } else if (ts_node_is_named(d) && !isCommentKind(nodeType(d))) {
          top.push_back(d);
        }
      });
    } else if (kind == "ERROR") {
      declStart = std::min(declStart, ts_node_start_byte(c));
      // An error at the root is kept as a candidate, because it may have swallowed whole
      // declarations that the chunk reparse below can bring back.
      top.push_back(c);
    }
  });

  // Ranges of the text reparsed chunk by chunk, and their trees.
  std::vector<std::pair<uint32_t, uint32_t>> reparsed;
  // A tree-sitter node points into its tree, and nodes mixes nodes of the main tree with nodes of
  // these. The chunk trees must therefore live until the declarations are built and their comments
  // collected.
  std::vector<TsTree> chunkTrees;
  std::vector<TSNode> nodes;
  std::string grammar;
  std::vector<uint32_t> starts;
  // An undamaged module skips the scan for starts; the list stays empty and the nodes go through
  // unchanged. If no candidate is free of errors, the column of the first one serves.
  if (ts_node_has_error(root) && !top.empty()) {
    TSNode first = top.front();
    for (TSNode n : top) // the layout column is that of the first clean declaration
      if (!ts_node_has_error(n)) {
        first = n;
        break;
      }
    starts = chunkStarts(text, declStart, index.location(ts_node_start_byte(first)).second);
  }
  for (TSNode n : top) {
    uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
    // first and last enclose the starts strictly between s and e. A damaged node with none inside
    // is a single declaration, and reparsing it alone would gain nothing, so it is kept as it is.
    auto first = std::upper_bound(starts.begin(), starts.end(), s);
    auto last = std::lower_bound(starts.begin(), starts.end(), e);
    bool spansChunks = ts_node_has_error(n) && first < last;
    if (!spansChunks) {
      nodes.push_back(n);
      continue;
    }
    // Chunks of [s, e): from s to the first start after it, then start to start.
    std::vector<uint32_t> bounds{s};
    bounds.insert(bounds.end(), first, last);
    bounds.push_back(e);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
      uint32_t cs = bounds[i], ce = i + 2 < bounds.size() ? bounds[i + 1] : e;
      // The damaged node may end in the middle of a declaration, so stopping at e would cut that
      // declaration in two.
      if (i + 2 >= bounds.size()) {
        // the last chunk runs to the next start (or the end of the text)
        auto next = std::lower_bound(starts.begin(), starts.end(), e);
        ce = next == starts.end() ? static_cast<uint32_t>(text.size()) : *next;
      }
      if (cs >= ce) continue;
      auto [sl, sc] = index.location(cs);
      auto [el, ec] = index.location(ce);
      (void)sc;
      (void)ec;
      // tree-sitter counts rows from 0 and columns in bytes, while the index numbers lines from 1.
      // That is why 1 is subtracted from the line and the column is taken from the line's start
      // byte, not from location().
      TSRange range{TSPoint{static_cast<uint32_t>(sl - 1), cs - index.lineStart(sl)},
                    TSPoint{static_cast<uint32_t>(el - 1), ce - index.lineStart(el)}, cs, ce};
      // Built on the first damaged range and reused for later ones, so a clean module does not pay
      // for a second copy.
      if (grammar.empty()) grammar = grammarText(text);
      TsTree sub = parser.parseRange(grammar, range);
      // A chunk that gives no tree is not added to reparsed, so the comments and problems of its
      // range are still taken from the main tree.
      if (!sub) continue;
      TSNode subRoot = ts_tree_root_node(sub.get());
      forEachChild(subRoot, [&](std::string_view, TSNode c) {
        if (nodeIs(c, "declarations")) {
          forEachChild(c, [&](std::string_view, TSNode d) {
            if (ts_node_is_named(d) && !isCommentKind(nodeType(d))) nodes.push_back(d);
          });
        } else if (nodeIs(c, "ERROR")) {
          nodes.push_back(c);
        }
      });
      reparsed.emplace_back(cs, ce);
      chunkTrees.push_back(std::move(sub));
    }
  }
  // A chunk reparse may run on past the damaged node into the next clean
  // one; keep each byte range once.
  std::sort(nodes.begin(), nodes.end(),
            [](TSNode a, TSNode b) { return ts_node_start_byte(a) < ts_node_start_byte(b); });
  // Nodes are sorted by start, so one that begins before the covered end overlaps an earlier one
  // and is dropped. Error nodes advance the mark too, though declaration() returns nothing for
  // them.
  uint32_t covered = 0;
  for (TSNode n : nodes) {
    if (ts_node_start_byte(n) < covered) continue;
    covered = ts_node_end_byte(n);
    if (auto d = b.declaration(n, Builder::Context::Top))
      Builder::append(m.declarations, std::move(*d));
  }

  // Comments and problems: the main tree outside the reparsed chunks, and
  // each chunk's own tree inside it.
  uint32_t pos = 0;
  // Walks the gaps between the reparsed ranges in ascending order. For ranges [100, 150) and [150,
  // 300) the main tree is asked for [0, 100), [150, 150), which is empty, and everything from 300
  // on.
  std::sort(reparsed.begin(), reparsed.end());
  for (auto [s, e] : reparsed) {
    collectExtras(root, b, pos, s, m.comments, m.problems);
    pos = e;
  }
  collectExtras(root, b, pos, UINT32_MAX, m.comments, m.problems);
  for (auto& t : chunkTrees) {
    TSNode r = ts_tree_root_node(t.get());
    collectExtras(r, b, 0, UINT32_MAX, m.comments, m.problems);
  }
  auto byStart = [](const auto& a, const auto& b) { return a.span.startByte < b.span.startByte; };
  // Sorting brings comments found in two trees next to each other; being stable, it puts the main
  // tree's copy first and that one survives. attachDocs also needs the order, since the first doc
  // comment for a slot wins.
  std::stable_sort(m.comments.begin(), m.comments.end(), byStart);
  m.comments.erase(std::unique(m.comments.begin(), m.comments.end(),
                               [](const Comment& a, const Comment& b) {
                                 return a.span.startByte == b.span.startByte;
                               }),
                   m.comments.end());
  std::stable_sort(m.problems.begin(), m.problems.end(), byStart);
  // An error node directly inside another of the same extent is one problem.
  m.problems.erase(std::unique(m.problems.begin(), m.problems.end(),
                               [](const ParseProblem& a, const ParseProblem& b) {
                                 return a.kind == b.kind && a.span == b.span;
                               }),
                   m.problems.end());
  // Has to come last: it stores pointers to the declarations, and appending another afterwards
  // could move them.
  attachDocs(m);
  return m;
}

// "import safe M": the grammar knows no Safe Haskell imports; the word
// becomes blanks for it, and the import builder reads it from the text.
void blankSafeImports(std::string& s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (size_t at = s.find("import"); at != std::string::npos; at = s.find("import", at + 6)) {
    bool lineStart = true;
    for (size_t k = at; k > 0 && s[k - 1] != '\n'; --k)
      if (s[k - 1] != ' ' && s[k - 1] != '\t') lineStart = false;
    if (!lineStart) continue;
    size_t i = at + 6;
    if (i >= s.size() || !blank(s[i])) continue;
    while (i < s.size() && blank(s[i]))
      ++i;
    if (s.compare(i, 4, "safe") == 0 && i + 4 < s.size() && blank(s[i + 4]))
      s.replace(i, 4, "    ");
  }
}

// Prepares the text for the grammar without changing its length. That is the rule to keep when
// adding a replacement here: spans, names and chunk ranges found in this copy are applied to the
// original text.
std::string grammarText(std::string_view text) {
  std::string out(text);
  blankSafeImports(out);
  bool interior = false;
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      interior = false;
    } else if (c == '\t') {
      // Tabs before the first visible character set the layout column and stay. Later ones only
      // separate tokens, so a single space can take their place byte for byte.
      if (interior) c = ' ';
    } else if ((u & 0xF8) == 0xF0 && i + 3 < out.size()) {
      // A character beyond the basic plane: the grammar knows none of them,
      // GHC lexes them by category. Four bytes of an ASCII character of the
      // same class keep the offsets and the token kinds.
      UChar32 cp = ((u & 0x07) << 18) | ((static_cast<unsigned char>(out[i + 1]) & 0x3F) << 12) |
                   ((static_cast<unsigned char>(out[i + 2]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(out[i + 3]) & 0x3F);
      char stand = 'x';
      switch (u_charType(cp)) {
      case U_UPPERCASE_LETTER:
      case U_TITLECASE_LETTER:
        stand = 'X';
        break;
      case U_DECIMAL_DIGIT_NUMBER:
        stand = '0';
        break;
      case U_MATH_SYMBOL:
      case U_CURRENCY_SYMBOL:
      case U_MODIFIER_SYMBOL:
      case U_OTHER_SYMBOL:
      case U_DASH_PUNCTUATION:
      case U_OTHER_PUNCTUATION:
        stand = '+';
        break;
      default:
        break;
      }
      // An upper-case letter starts a constructor only with its first byte.
      out[i] = stand;
      for (size_t k = 1; k < 4; ++k)
        out[i + k] = stand == 'X' ? 'x' : stand;
      // Together with the loop's own increment this passes over the four bytes just written.
      i += 3;
      interior = true;
    } else if (c != ' ' && c != '\r') {
      interior = true;
    }
  }
  return out;
}

namespace {

// The byte offset of the first bracket that opens past kMaxNesting levels,
// outside strings, character literals and comments; none when none does.
std::optional<uint32_t> tooDeepBracket(std::string_view t) {
  // Runs on the raw text before the parser sees it and skips just enough of the lexical syntax to
  // avoid counting brackets that are not code. Reaching kMaxNesting is allowed; the bracket that
  // goes one past it is reported.
  int depth = 0;
  int blockComment = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (blockComment > 0) {
      if (c == '{' && next == '-')
        ++blockComment, ++i;
      else if (c == '-' && next == '}')
        --blockComment, ++i;
      continue;
    }
    if (c == '{' && next == '-') {
      ++blockComment;
      ++i;
    } else if (c == '-' && next == '-') {
      std::size_t j = i;
      while (j < t.size() && t[j] == '-')
        ++j;
      // "-->" is an operator, "--" and "---" start comments.
      bool symbol = j < t.size() &&
                    std::string_view("!#$%&*+./<=>?@\\^|~:").find(t[j]) != std::string_view::npos;
      if (!symbol) {
        while (i < t.size() && t[i] != '\n')
          ++i;
      } else {
        // Stops on the last dash, as the loop's increment then moves to the symbol after it.
        // Skipping the whole run keeps its second dash from being taken for the start of a
        // comment.
        i = j - 1;
      }
    } else if (c == '"') {
      // Ends at the closing quote or at the line end, so an unclosed string hides brackets on its
      // own line and not in the rest of the file. A backslash skips the byte after it, which keeps
      // \" from closing the string.
      for (++i; i < t.size() && t[i] != '"' && t[i] != '\n'; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '\'' && i + 2 < t.size() && t[i + 2] == '\'' && t[i + 1] != '\\') {
      i += 2;
    } else if (c == '(' || c == '[' || c == '{') {
      if (++depth > kMaxNesting) return static_cast<uint32_t>(i);
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The byte offset of the first node deeper than kMaxTreeDepth, walked with
// a cursor (no recursion); none when the tree is shallower.
std::optional<uint32_t> tooDeepNode(const TSTree* tree) {
  // The root is at depth 0, going to a first child adds one, climbing takes one off, and siblings
  // share a depth. The builder's functions recurse along the tree, so this check has to pass
  // before buildParsedModule runs.
  TsCursor cursor(ts_tree_root_node(tree));
  int depth = 0;
  for (;;) {
    if (ts_tree_cursor_goto_first_child(cursor.get())) {
      if (++depth > kMaxTreeDepth)
        return ts_node_start_byte(ts_tree_cursor_current_node(cursor.get()));
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(cursor.get())) {
      if (!ts_tree_cursor_goto_parent(cursor.get())) return std::nullopt;
      --depth;
    }
  }
}

// Doubles as the marker by which refusal() knows a refused module, so messages given to
// refusedModule must end with it.
constexpr std::string_view kRefusedMark = " levels here: the module is not read";

// The result has one problem, covering the byte at the given offset, and no header or
// declarations. refusal() tests for exactly this shape.
ParsedModule refusedModule(std::string_view text, uint32_t at, std::string why) {
  ParsedModule parsed;
  LineIndex index(text);
  parsed.problems.push_back(
      {ParseProblemKind::Unexpected, std::move(why), index.exactSpan(at, at + 1)});
  return parsed;
}

} // namespace

// Returns null for a module that was read, even one with a single ordinary syntax problem, because
// the description must end with the mark. The pointer refers into parsed and is good only as long
// as that module lives unchanged.
const ParseProblem* refusal(const ParsedModule& parsed) {
  if (parsed.problems.size() != 1 || !parsed.declarations.empty() || parsed.header) return nullptr;
  const ParseProblem& p = parsed.problems.front();
  return p.description.ends_with(kRefusedMark) ? &p : nullptr;
}

ParsedModule parseModuleText(std::string_view text) {
  // A stop that never fires: always a module.
  return *parseModuleText(text, std::stop_token());
}

std::optional<ParsedModule> parseModuleText(std::string_view text, std::stop_token stop) {
  // The parser reads the flag with an atomic load of its own.
  alignas(std::atomic_ref<std::size_t>::required_alignment) std::size_t flag = 0;
  auto raise = [&flag] { std::atomic_ref<std::size_t>(flag).store(1); };
  // If the stop was requested already, the callback runs right here and the flag is up before
  // parsing starts. Declared after flag, it is destroyed first, and its destructor waits for a
  // callback running on another thread, so none can write to a dead variable.
  std::stop_callback onStop(stop, raise);
  // The bracket check comes before the parser is even created, so such text is refused without
  // being parsed.
  if (auto at = tooDeepBracket(text))
    return refusedModule(text, *at,
                         fmt::format("Brackets nest deeper than {}{}", kMaxNesting, kRefusedMark));
  TsParser parser;
  parser.stopWhen(&flag);
  TsTree tree = parser.parse(grammarText(text));
  ParsedModule parsed;
  // The depth is measured between parsing and building: the parser has to finish first, and the
  // recursive builder must not start on a tree that is too deep.
  if (tree && tooDeepNode(tree.get()))
    parsed =
        refusedModule(text, *tooDeepNode(tree.get()),
                      fmt::format("Syntax nests deeper than {}{}", kMaxTreeDepth, kRefusedMark));
  else if (tree)
    parsed = buildParsedModule(tree.get(), text, parser);
  else
    parsed.problems.push_back({ParseProblemKind::Unexpected, "parser gave no tree", {}});
  // A stop during the walk cuts its chunk reparses short: the model is
  // incomplete then, and no answer.
  if (std::atomic_ref<std::size_t>(flag).load() != 0) return std::nullopt;
  return parsed;
}

} // namespace ghc
