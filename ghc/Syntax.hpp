// The parsed-module model: what the in-process parser gives of one module's
// syntax, for the readers that need syntax without the compiler: outlines,
// local completions, cursor contexts, type lenses and the module summary.
// Every node carries its span in GHC's convention (ghc/SyntaxSpan.hpp).
// Values are plain immutable data once built and may be shared freely.
#pragma once

#include "ghc/SyntaxSpan.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ghc {

// A binder or reference as written. text is the bare name ("<+>", "op",
// "Data.Map"); span covers what GHC's located name covers: the parentheses
// of (<+>) and the backticks of `op` included.
struct LocatedName {
  std::string text;
  SyntaxSpan span;
  friend bool operator==(const LocatedName&, const LocatedName&) = default;
};

enum class CommentKind { Line, Block, DocLine, DocBlock, Pragma };

struct Comment {
  CommentKind kind = CommentKind::Line;
  std::string text; // delimiters included
  SyntaxSpan span;
};

// Documentation comments: "-- |" documents what follows, "-- ^" what
// precedes; "-- $name" and "-- *" are named chunks and section headings.
enum class DocKind { Next, Previous, Named, Section };

struct DocComment {
  DocKind kind = DocKind::Next;
  std::string text; // delimiters included, continuation lines too
  SyntaxSpan span;
};

// A type (or kind, or context) as written, with the types nested in it at
// any depth. kind is the grammar's node kind ("function", "apply", "name",
// "variable", "context", "forall", ...); text is the source with white
// space runs folded to one blank.
struct TypeNode {
  std::string kind;
  std::string text;
  SyntaxSpan span;
  std::vector<TypeNode> children;
};

struct Declaration;

// One equation of a function (or the one right-hand side of a variable
// binding), with the declarations of its where clause.
struct Match {
  SyntaxSpan span;
  std::vector<Declaration> whereDecls;
};

struct FunctionBinding {
  LocatedName name;
  bool infix = false;         // defined as x <+> y = ... or a `op` b = ...
  std::vector<Match> matches; // adjacent equations grouped, as GHC does
};

struct PatternBinding {
  TypeNode pattern;                   // the left-hand pattern (kind "pattern")
  std::vector<LocatedName> variables; // variable patterns, in order
  std::vector<LocatedName> asBinders; // names bound by as-patterns
  std::vector<Match> matches;
};

struct TypeSignature {
  std::vector<LocatedName> names;
  TypeNode type;
};

// A method signature inside a class; isDefault for "default m :: t".
struct ClassMethodSignature {
  std::vector<LocatedName> names;
  TypeNode type;
  bool isDefault = false;
};

struct PatternSynonymSignature {
  std::vector<LocatedName> names;
  TypeNode type;
};

struct FixitySignature {
  std::string associativity; // "infix", "infixl" or "infixr"
  std::optional<int> precedence;
  std::vector<LocatedName> operators;
};

// INLINE, NOINLINE, INLINABLE, SPECIALISE, MINIMAL, COMPLETE, SCC ...
struct PragmaSignature {
  std::string pragma; // upper-cased pragma word
  std::string text;
};

struct KindSignature {
  LocatedName name;
  TypeNode kind;
};

struct TypeSynonym {
  LocatedName name;
  std::vector<TypeNode> tyVars;
  TypeNode rhs;
};

struct FieldDecl {
  std::vector<LocatedName> names;
  TypeNode type;
  SyntaxSpan span;
  std::optional<DocComment> doc;
};

enum class ConForm { Prefix, Infix, Record, Gadt, GadtRecord };

struct ConDecl {
  ConForm form = ConForm::Prefix;
  std::vector<LocatedName> names; // several only for "A, B :: t"
  SyntaxSpan span;
  std::vector<TypeNode> args;    // prefix and infix arguments
  std::vector<FieldDecl> fields; // record forms
  std::optional<TypeNode> context;
  std::optional<TypeNode> gadtType; // GADT: the whole signature type
  std::optional<DocComment> doc;
};

struct DerivingClause {
  std::optional<std::string> strategy;
  std::vector<TypeNode> classes;
  SyntaxSpan span;
};

struct DataDecl {
  bool isNewtype = false;
  LocatedName name;
  std::vector<TypeNode> tyVars;
  std::optional<TypeNode> context;
  std::optional<TypeNode> kind;
  bool gadtSyntax = false;
  std::vector<ConDecl> constructors;
  std::vector<DerivingClause> deriving;
};

struct ClassDecl {
  LocatedName name;
  std::vector<TypeNode> tyVars;
  std::optional<TypeNode> context;
  std::vector<std::string> fundeps;
  std::vector<Declaration> body; // method and default signatures, families, defaults
};

struct InstanceDecl {
  // The instance type: the class applied to its arguments ("apply"), under
  // a "context" node when qualified ("Show a => Show (T a)").
  TypeNode head;
  std::optional<std::string> overlap;
  std::vector<Declaration> body;
};

enum class FamilyFlavour { OpenType, ClosedType, Data };

struct TypeFamilyEquation {
  LocatedName name;
  std::vector<TypeNode> patterns;
  std::optional<TypeNode> rhs;
  SyntaxSpan span;
};

struct FamilyDecl {
  FamilyFlavour flavour = FamilyFlavour::OpenType;
  LocatedName name;
  std::vector<TypeNode> tyVars;
  std::optional<TypeNode> resultKind;
  bool associated = false; // declared in a class
  std::vector<TypeFamilyEquation> equations;
};

struct TypeFamilyInstance {
  TypeFamilyEquation equation;
};

struct DataFamilyInstance {
  std::vector<TypeNode> patterns;
  DataDecl data; // name is the family's
};

struct ForeignDecl {
  bool isImport = true;
  LocatedName name;
  TypeNode type;
  std::string callingConvention;
  std::string safety;
  std::string entity;
};

struct StandaloneDeriving {
  std::optional<std::string> strategy;
  TypeNode head;
};

enum class PatSynDirection { Bidirectional, Unidirectional, ExplicitBidirectional };

struct PatternSynonym {
  LocatedName name;
  PatSynDirection direction = PatSynDirection::Bidirectional;
  std::vector<LocatedName> args; // or record field names
  bool record = false;
};

// Default declarations, rewrite rules, annotations, warnings, role
// annotations, splices: kept with their kind and nothing more.
struct OtherDecl {
  std::string kind;
};

using DeclarationValue =
    std::variant<FunctionBinding, PatternBinding, TypeSignature, ClassMethodSignature,
                 PatternSynonymSignature, FixitySignature, PragmaSignature, KindSignature,
                 TypeSynonym, DataDecl, ClassDecl, InstanceDecl, FamilyDecl, TypeFamilyInstance,
                 DataFamilyInstance, ForeignDecl, StandaloneDeriving, PatternSynonym, OtherDecl>;

struct Declaration {
  SyntaxSpan span;
  DeclarationValue value;
  std::optional<DocComment> doc;
  // Every outermost type node inside the declaration, in source order:
  // signature types, field types, instance heads and annotations inside
  // expressions alike.
  std::vector<TypeNode> types;
};

struct ExportItem {
  std::string text; // as written, blanks folded
  SyntaxSpan span;
};

struct ExportList {
  SyntaxSpan span; // parentheses included
  std::vector<ExportItem> items;
};

struct ModuleHeader {
  LocatedName name;
  std::optional<ExportList> exports;
  SyntaxSpan span; // "module" to "where"
  std::optional<DocComment> doc;
};

enum class ImportQualified { NotQualified, QualifiedPre, QualifiedPost };

struct ImportItem {
  std::string text;
  SyntaxSpan span;
};

struct ImportList {
  bool hiding = false;
  SyntaxSpan span; // parentheses included; a hiding list's from its keyword, as in GHC
  std::vector<ImportItem> items;
};

struct ImportDecl {
  SyntaxSpan span;
  LocatedName moduleName;
  ImportQualified qualified = ImportQualified::NotQualified;
  std::optional<LocatedName> alias;
  std::optional<std::string> package; // without quotes
  bool source = false;                // {-# SOURCE #-}
  bool safe = false;
  std::optional<ImportList> importList;
};

enum class ParseProblemKind { Unexpected, Missing };

struct ParseProblem {
  ParseProblemKind kind = ParseProblemKind::Unexpected;
  std::string description;
  SyntaxSpan span;
};

struct ParsedModule {
  std::optional<ModuleHeader> header;
  std::vector<ImportDecl> imports;
  std::vector<Declaration> declarations;
  std::vector<Comment> comments; // every comment and pragma, in source order
  // Error and missing nodes: when present the parse counts as failed, and
  // everything above holds what did parse.
  std::vector<ParseProblem> problems;
  bool parseFailed() const { return !problems.empty(); }
};

} // namespace ghc
