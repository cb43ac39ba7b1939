// Spans of the model against GHC's own: the installed ghc parses each
// fixture and dumps its syntax tree (-ddump-parsed-ast) and its
// missing-signature warnings (-ddump-json); every name the model declares
// must appear among GHC's located names with the same text and span, and
// every binding GHC warns about must have exactly GHC's span in the model.
#include "ParseTestSupport.hpp"
#include "ghc/Parse.hpp"
#include "ghc/SyntaxPrint.hpp"
#include "ghc/Unlit.hpp"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace ghc {
namespace {

using Located = std::pair<std::string, std::string>; // name, printed span

// "F.hs:3:6-8", "F.hs:3:10", "F.hs:(3,1)-(5,4)": GHC prints end columns
// inclusive; the model's are exclusive.
std::optional<std::string> spanFromGhc(const std::string& s) {
  int l1, c1, l2, c2;
  // The form with ":(" spans several lines. Scanning starts at its opening parenthesis, so
  // "F.hs:(3,1)-(5,4)" gives "3:1-5:5".
  auto paren = s.find(":(");
  if (paren != std::string::npos) {
    if (std::sscanf(s.c_str() + paren + 1, "(%d,%d)-(%d,%d)", &l1, &c1, &l2, &c2) != 4)
      return std::nullopt;
    return fmt::format("{}:{}-{}:{}", l1, c1, l2, c2 + 1);
  }
  // The last two colons delimit line and column, so colons earlier in the file name do no harm.
  // With fewer than two the tail is the whole text: "OccName: x" then fails both scans and gives
  // nullopt, which is how groups that hold no span are told apart.
  auto colon = s.rfind(':', s.rfind(':') - 1);
  std::string tail = s.substr(colon + 1);
  // The longer pattern is tried first because "%d:%d" would also accept "3:6-8" and lose its end
  // column. Here "3:6-8" becomes "3:6-3:9".
  if (std::sscanf(tail.c_str(), "%d:%d-%d", &l1, &c1, &c2) == 3)
    return fmt::format("{}:{}-{}:{}", l1, c1, l1, c2 + 1);
  // A single column covers one character: "3:10" becomes "3:10-3:11".
  if (std::sscanf(tail.c_str(), "%d:%d", &l1, &c1) == 2)
    return fmt::format("{}:{}-{}:{}", l1, c1, l1, c1 + 1);
  return std::nullopt;
}

// GHC's AST dump as a tree: parenthesised and bracketed lists, `{ ... }`
// groups (spans, `{OccName: x}`, `{ModuleName: M}`), string and character
// literals, and atoms.
struct Sexp {
  // Literal marks a string or character literal whose contents are dropped, so brackets and quotes
  // inside it cannot disturb the tree.
  enum Kind { List, Brackets, Braces, Literal, Atom } kind = Atom;
  std::string text; // a group's or an atom's text
  // Filled for List and Brackets; the other kinds are leaves.
  std::vector<Sexp> items;
};

// Recursive descent over the dump: one() reads the expression at i_ and calls itself for the
// members of a list. Every path through one() moves i_ forward by at least one character, so
// malformed text still ends. The reader keeps a reference to the text, which must outlive it; the
// trees it returns own their strings.
class DumpReader {
public:
  explicit DumpReader(const std::string& s) : s_(s) {}

  std::vector<Sexp> all() {
    std::vector<Sexp> out;
    while (skipSpace(), i_ < s_.size())
      out.push_back(one());
    return out;
  }

private:
  // Commas count as space, so "[a, b]" and "(a b)" are read by the same loop.
  void skipSpace() {
    while (i_ < s_.size() && (std::isspace(static_cast<unsigned char>(s_[i_])) || s_[i_] == ','))
      ++i_;
  }

  // Needs i_ inside the text and past any space or comma; both callers run skipSpace() and test
  // the end first.
  Sexp one() {
    const char c = s_[i_];
    if (c == '(' || c == '[') {
      ++i_;
      Sexp list{c == '(' ? Sexp::List : Sexp::Brackets, {}, {}};
      const char close = c == '(' ? ')' : ']';
      // Ends at the matching bracket or at the end of the text. A closer of the other sort, such
      // as ']' inside '(', goes to one() and becomes an atom of this list.
      while (skipSpace(), i_ < s_.size() && s_[i_] != close)
        list.items.push_back(one());
      if (i_ < s_.size()) ++i_;
      return list;
    }
    if (c == ')' || c == ']') { // unbalanced: read as an atom
      ++i_;
      return {Sexp::Atom, std::string(1, c), {}};
    }
    // A pragma's source text, `(SourceText {-# SOURCE)`, opens no group:
    // the next '{' comes before any '}'.
    if (std::size_t close = c == '{' ? s_.find('}', i_) : std::string::npos;
        close != std::string::npos && s_.find('{', i_ + 1) > close) {
      std::string inner = s_.substr(i_ + 1, close - i_ - 1);
      i_ = close + 1;
      // Trimmed because spans are written with blanks inside the braces, while the later tests for
      // "ModuleName: " and "OccName: " look at the very start of the text.
      auto b = inner.find_first_not_of(" \n\t");
      auto e = inner.find_last_not_of(" \n\t");
      return {Sexp::Braces, b == std::string::npos ? "" : inner.substr(b, e - b + 1), {}};
    }
    if (c == '"') {
      std::size_t j = i_ + 1;
      // A backslash takes the next character with it, so an escaped quote does not close the
      // string. That step may pass the end of a cut-off text, hence the min below.
      while (j < s_.size() && s_[j] != c)
        j += s_[j] == '\\' ? 2 : 1;
      i_ = std::min(j + 1, s_.size());
      return {Sexp::Literal, {}, {}};
    }
    if (c == '\'') {
      // A character literal: one character, whatever it is ('"', '('), or
      // an escape; a tick that closes nothing nearby starts an atom.
      const bool escape = i_ + 1 < s_.size() && s_[i_ + 1] == '\\';
      // The search starts past the first character, so the quote that is itself the literal is not
      // taken for the closing one: in '\'' the closing tick is at offset 3, in '(' at offset 2.
      std::size_t j = s_.find('\'', i_ + (escape ? 3 : 2));
      // The limit leaves room for long numeric escapes ('\1114111' closes at offset 9), yet stops
      // a lone tick from swallowing text up to some distant one.
      if (j != std::string::npos && j - i_ <= 12) {
        i_ = j + 1;
        return {Sexp::Literal, {}, {}};
      }
    }
    std::size_t j = i_;
    // A tick does not end an atom, so a primed name such as go' stays whole.
    while (j < s_.size() && !std::isspace(static_cast<unsigned char>(s_[j])) &&
           std::string_view("()[]{},\"").find(s_[j]) == std::string_view::npos)
      ++j;
    if (j == i_) ++j; // a '{' or '}' of no group
    Sexp atom{Sexp::Atom, s_.substr(i_, j - i_), {}};
    i_ = j;
    return atom;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

// The span a located node carries: 9.0 writes `({ span } node)`, 9.6
// `(L { span } node)` or, with exact-print annotations,
// `(L (SrcSpanAnn ann { span }) node)`.
std::optional<std::pair<std::string, const Sexp*>> located(const Sexp& e) {
  // The returned pointer refers into e's own items, so it is valid while e's tree lives and is
  // unchanged.
  if (e.kind != Sexp::List || e.items.size() < 2) return std::nullopt;
  auto spanOf = [](const Sexp& g) {
    return g.kind == Sexp::Braces ? spanFromGhc(g.text) : std::nullopt;
  };
  if (auto sp = spanOf(e.items[0])) return std::make_pair(*sp, &e.items[1]);
  if (e.items.size() < 3 || e.items[0].kind != Sexp::Atom || e.items[0].text != "L")
    return std::nullopt;
  const Sexp& holder = e.items[1];
  if (auto sp = spanOf(holder)) return std::make_pair(*sp, &e.items[2]);
  // The annotation comes before the span here, so the span is taken from the last item of the
  // holder.
  if (holder.kind == Sexp::List && !holder.items.empty() && holder.items[0].text == "SrcSpanAnn")
    if (auto sp = spanOf(holder.items.back())) return std::make_pair(*sp, &e.items[2]);
  return std::nullopt;
}

// Every located node of GHC's dump, labelled by its constructor ("ValD",
// "ImportDecl", ...), by "ModuleName M" for a module name, or by "list" for
// a list; located names (Unqual of an OccName) are labelled by the name
// alone.
std::set<Located> ghcLocatedNodes(const std::string& dump) {
  // Pairs of label and span. One span may occur under several labels, since a node and its child
  // can cover the same text.
  std::set<Located> out;
  std::function<void(const Sexp&)> walk = [&](const Sexp& e) {
    if (auto loc = located(e)) {
      const Sexp& node = *loc->second;
      std::string label;
      // The prefix is 12 characters long: "ModuleName: Data.Kind" is labelled "ModuleName
      // Data.Kind".
      if (node.kind == Sexp::Braces && node.text.starts_with("ModuleName: ")) {
        label = "ModuleName " + node.text.substr(12);
      } else if (node.kind == Sexp::Brackets) {
        label = "list";
      } else if (node.kind == Sexp::List && !node.items.empty() &&
                 node.items[0].kind == Sexp::Atom) {
        const std::string& head = node.items[0].text;
        // (Unqual {OccName: f}) is labelled "f". If no OccName group follows, the label stays
        // empty and the node is not recorded.
        if (head == "Unqual") {
          if (node.items.size() > 1 && node.items[1].text.starts_with("OccName: "))
            label = node.items[1].text.substr(9);
        } else {
          // Keeps the leading letters and digits of the constructor, dropping punctuation attached
          // to the atom. A head that starts with a symbol leaves an empty label.
          std::size_t j = 0;
          while (j < head.size() && std::isalnum(static_cast<unsigned char>(head[j])))
            ++j;
          label = head.substr(0, j);
        }
      }
      if (!label.empty()) out.insert({label, loc->first});
    }
    // Children are walked whether or not this node had a span or a label, so located nodes below
    // an unlabelled one are still found.
    for (const auto& i : e.items)
      walk(i);
  };
  for (const auto& e : DumpReader(dump).all())
    walk(e);
  return out;
}

// Appends to out the names that decls introduce, descending into class bodies but not into where
// clauses or instance bodies. Both tests compare the result with GHC's names.
void declaredNames(const std::vector<Declaration>& decls, std::vector<LocatedName>& out) {
  // An instance of a data family passes false: its constructors and fields are new, but the
  // family's name is declared elsewhere.
  auto data = [&](const DataDecl& d, bool withName) {
    if (withName) out.push_back(d.name);
    for (const auto& c : d.constructors) {
      for (const auto& n : c.names)
        out.push_back(n);
      for (const auto& f : c.fields)
        for (const auto& n : f.names)
          out.push_back(n);
    }
  };
  for (const auto& d : decls) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The chain must be if constexpr, since the alternatives have different members and a
          // plain if would have to compile every branch for each of them. Kinds not listed, such
          // as InstanceDecl, add nothing.
          if constexpr (std::is_same_v<T, FunctionBinding>)
            out.push_back(v.name);
          else if constexpr (std::is_same_v<T, PatternBinding>)
            out.insert(out.end(), v.variables.begin(), v.variables.end());
          else if constexpr (std::is_same_v<T, TypeSignature> ||
                             std::is_same_v<T, ClassMethodSignature> ||
                             std::is_same_v<T, PatternSynonymSignature>)
            out.insert(out.end(), v.names.begin(), v.names.end());
          else if constexpr (std::is_same_v<T, FixitySignature>)
            out.insert(out.end(), v.operators.begin(), v.operators.end());
          else if constexpr (std::is_same_v<T, KindSignature> || std::is_same_v<T, TypeSynonym> ||
                             std::is_same_v<T, FamilyDecl> || std::is_same_v<T, ForeignDecl> ||
                             std::is_same_v<T, PatternSynonym>)
            out.push_back(v.name);
          else if constexpr (std::is_same_v<T, DataDecl>)
            data(v, true);
          else if constexpr (std::is_same_v<T, DataFamilyInstance>)
            data(v.data, false);
          else if constexpr (std::is_same_v<T, ClassDecl>) {
            out.push_back(v.name);
            declaredNames(v.body, out);
          }
        },
        d.value);
  }
}

// GHC 9.0.2 writes a character beyond U+FFFF as \u and five hex digits;
// those become the character itself before the JSON is read.
std::string mendWideEscapes(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // Seven characters are needed: the backslash, the u and five digits.
    if (line.compare(i, 2, "\\u") == 0 && i + 7 <= line.size()) {
      std::string hex = line.substr(i + 2, 5);
      if (std::all_of(hex.begin(), hex.end(),
                      [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); })) {
        unsigned long cp = std::stoul(hex, nullptr, 16);
        if (cp > 0xFFFF && cp <= 0x10FFFF) {
          // Four-byte UTF-8, six bits in each byte after the first: 0x1D4B3 becomes F0 9D 92 B3.
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
          // Six here and one from the loop step pass over all seven characters.
          i += 6;
          continue;
        }
      }
    }
    out += line[i];
  }
  return out;
}

struct Fixture {
  const char* name;
  bool typechecks; // Imports.hs names a boot module that does not exist
};

class ParseSpanAgreement : public ::testing::TestWithParam<Fixture> {};

// Runs ghc on the fixture, gathers its located nodes, parses the same text with the model's parser
// and looks each of the model's spans up in GHC's set. Names, imports and lists must agree in
// label and span, other parts in span alone. A last pass goes from GHC's types back to the model.
TEST_P(ParseSpanAgreement, DeclaredNamesMeetGhcSpans) {
  const Fixture& fx = GetParam();
  std::string path = test::fixturePath(fx.name);
  // The directory is named after the test and the fixture, so no two runs write into the same one.
  std::string out = test::scratchDir(std::string("span-agreement-") + fx.name);
  // -haddock makes GHC keep documentation comments in the tree, which the doc checks below depend
  // on.
  std::vector<std::string> argv{"ghc",        "-fno-code", "-haddock", "-ddump-parsed-ast",
                                "-outputdir", out,         path};
  auto dump = test::runProcess(argv);
  std::set<Located> located = ghcLocatedNodes(dump.output);
  // The exit status is not looked at, because Imports.hs fails after it has been parsed and its
  // dump is still wanted. An empty set is what shows that there was no usable dump.
  ASSERT_FALSE(located.empty()) << dump.output;
  // For parts whose label in GHC's tree is not compared: agreement then means that some labelled
  // node of GHC's has exactly this span.
  std::set<std::string> anySpan;
  for (const auto& [label, sp] : located)
    anySpan.insert(sp);

  std::string text = test::readFile(path);
  // The spans come from the unlit text and are compared directly with those GHC gives for the .lhs
  // file, so unlitting must keep lines and columns in place.
  if (isLiterateFile(path)) text = unlit(text).text;
  ParsedModule m = parseModuleText(text);
  std::vector<LocatedName> names;
  declaredNames(m.declarations, names);
  // With no names the loop below would pass without checking anything.
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    Located key{n.text, printSpan(n.span)};
    EXPECT_TRUE(located.count(key)) << n.text << " at " << key.second;
  }

  // Whole top-level declarations, imports and module names too.
  std::set<std::string> declSpans;
  // GHC's wrappers for top-level declarations end in D, as ValD does. This is a stricter set than
  // anySpan: a declaration cannot pass by matching some expression or type.
  for (const auto& [label, sp] : located)
    if (label.size() > 1 && label.back() == 'D' && label != "NoExtField") declSpans.insert(sp);
  for (const auto& d : m.declarations) {
    // GHC 9.0 locates a top-level family declaration by its head alone
    // ("data family", "type family F a b"); the model keeps the whole
    // declaration, so families are left out here.
    if (std::holds_alternative<FamilyDecl>(d.value)) continue;
    EXPECT_TRUE(declSpans.count(printSpan(d.span))) << "declaration at " << printSpan(d.span);
  }
  for (const auto& i : m.imports) {
    EXPECT_TRUE(located.count({"ImportDecl", printSpan(i.span)})) << printSpan(i.span);
    EXPECT_TRUE(located.count({"ModuleName " + i.moduleName.text, printSpan(i.moduleName.span)}))
        << i.moduleName.text;
    if (i.importList) {
      EXPECT_TRUE(located.count({"list", printSpan(i.importList->span)}))
          << "import list at " << printSpan(i.importList->span);
      for (const auto& item : i.importList->items)
        EXPECT_TRUE(anySpan.count(printSpan(item.span))) << item.text;
    }
    if (i.alias) {
      EXPECT_TRUE(located.count({"ModuleName " + i.alias->text, printSpan(i.alias->span)}))
          << i.alias->text;
    }
  }
  // Constructors, fields and every type node at any depth.
  std::vector<std::pair<std::string, SyntaxSpan>> parts;
  std::function<void(const TypeNode&)> type = [&](const TypeNode& t) {
    // The "type " prefix is more than message text: the reverse check below picks out the type
    // nodes by it, so labels of other parts must not start that way.
    parts.emplace_back("type " + t.kind + " \"" + t.text + "\"", t.span);
    for (const auto& c : t.children)
      type(c);
  };
  // A std::function rather than auto, because the lambda calls itself for class bodies.
  std::function<void(const std::vector<Declaration>&)> walk = [&](const auto& decls) {
    for (const auto& d : decls) {
      for (const auto& t : d.types)
        type(t);
      auto data = [&](const DataDecl& dd) {
        for (const auto& con : dd.constructors) {
          parts.emplace_back("constructor", con.span);
          for (const auto& f : con.fields)
            parts.emplace_back("field", f.span);
        }
      };
      if (auto* dd = std::get_if<DataDecl>(&d.value)) data(*dd);
      if (auto* di = std::get_if<DataFamilyInstance>(&d.value)) data(di->data);
      if (auto* cd = std::get_if<ClassDecl>(&d.value)) walk(cd->body);
    }
  };
  walk(m.declarations);
  // Declarations nested in where clauses, classes and instances, with their names.
  std::function<void(const std::vector<Declaration>&, bool)> nested = [&](const auto& decls,
                                                                          bool inner) {
    for (const auto& d : decls) {
      // inner is false for the top level, whose declarations and names have already met the
      // stricter checks above, and true for everything below it.
      if (inner) parts.emplace_back("nested declaration", d.span);
      if (auto* f = std::get_if<FunctionBinding>(&d.value)) {
        if (inner) parts.emplace_back("nested name " + f->name.text, f->name.span);
        // Each equation of a function has its own where clause, so every match is visited.
        for (const auto& mt : f->matches)
          nested(mt.whereDecls, true);
      }
      if (auto* cd = std::get_if<ClassDecl>(&d.value)) nested(cd->body, true);
      if (auto* id = std::get_if<InstanceDecl>(&d.value)) nested(id->body, true);
    }
  };
  nested(m.declarations, false);
  // Documentation comments where GHC's -haddock parse puts its doc strings.
  std::function<void(const std::vector<Declaration>&)> docs = [&](const auto& decls) {
    for (const auto& d : decls) {
      if (d.doc) parts.emplace_back("doc", d.doc->span);
      auto data = [&](const DataDecl& dd) {
        for (const auto& con : dd.constructors) {
          if (con.doc) parts.emplace_back("constructor doc", con.doc->span);
          for (const auto& f : con.fields)
            if (f.doc) parts.emplace_back("field doc", f.doc->span);
        }
      };
      if (auto* dd = std::get_if<DataDecl>(&d.value)) data(*dd);
      if (auto* cd = std::get_if<ClassDecl>(&d.value)) docs(cd->body);
    }
  };
  docs(m.declarations);
  if (m.header && m.header->doc) parts.emplace_back("module doc", m.header->doc->span);
  for (const auto& [what, sp] : parts)
    EXPECT_TRUE(anySpan.count(printSpan(sp))) << what << " at " << printSpan(sp);

  // And the other way round: every type GHC locates is a type node of the model.
  std::set<std::string> modelTypes;
  for (const auto& [what, sp] : parts)
    if (what.starts_with("type ")) modelTypes.insert(printSpan(sp));
  // Selects labels such as HsFunTy and HsAppTy. HsTyVar does not end in Ty, so type variables and
  // constructor names are checked from the model's side alone.
  for (const auto& [label, sp] : located)
    if (label.starts_with("Hs") && label.ends_with("Ty")) {
      EXPECT_TRUE(modelTypes.count(sp)) << "GHC's " << label << " at " << sp;
    }

  if (m.header && m.header->exports) {
    EXPECT_TRUE(located.count({"list", printSpan(m.header->exports->span)}));
    for (const auto& item : m.header->exports->items)
      EXPECT_TRUE(anySpan.count(printSpan(item.span))) << item.text;
  }
  if (m.header) {
    Located header{"ModuleName " + m.header->name.text, printSpan(m.header->name.span)};
    EXPECT_TRUE(located.count(header)) << header.second;
  }
}

// Runs ghc with the warning switched on, reads its output line by line as JSON, and for each
// missing-signature warning looks for a declared name of the model with the same text and span.
TEST_P(ParseSpanAgreement, MissingSignatureWarningsMeetBindingSpans) {
  const Fixture& fx = GetParam();
  if (!fx.typechecks) GTEST_SKIP() << fx.name << " does not typecheck on its own";
  std::string path = test::fixturePath(fx.name);
  std::string out = test::scratchDir(std::string("missing-sigs-") + fx.name);
  std::vector<std::string> argv{
      "ghc", "-fno-code", "-Wmissing-signatures", "-ddump-json", "-outputdir", out, path};
  auto run = test::runProcess(argv);

  std::string text = test::readFile(path);
  if (isLiterateFile(path)) text = unlit(text).text;
  ParsedModule m = parseModuleText(text);
  std::vector<LocatedName> names;
  declaredNames(m.declarations, names);

  int warnings = 0;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not JSON gives a discarded value and is skipped,
    // so other output may stand between the messages.
    auto j = nlohmann::json::parse(mendWideEscapes(line), nullptr, false);
    // 9.0 names the flag in "reason", 9.6 in "messageClass".
    if (j.is_discarded()) continue;
    // Each contains() comes before the matching lookup, so a message with one of the two keys is
    // enough. The blanks around the flag's name keep a longer name that contains it from matching.
    const bool missingSig = (j.contains("reason") && j["reason"] == "Opt_WarnMissingSignatures") ||
                            (j.contains("messageClass") && j["messageClass"].is_string() &&
                             j["messageClass"].get<std::string>().find(
                                 " Opt_WarnMissingSignatures ") != std::string::npos);
    if (!missingSig) continue;
    std::string doc = j["doc"];
    const std::string prefix = "Top-level binding with no type signature:";
    auto at = doc.find(prefix);
    // Must stop the test here: the substr below would compute its offset from npos.
    ASSERT_NE(at, std::string::npos) << doc;
    std::istringstream rest(doc.substr(at + prefix.size()));
    std::string name;
    // Reading a word skips the blanks or line break after the prefix and stops before the "::".
    rest >> name;
    // GHC writes an operator as (+++), while the model's name is the bare +++.
    if (name.size() > 2 && name.front() == '(' && name.back() == ')')
      name = name.substr(1, name.size() - 2);
    const auto& s = j["span"];
    // The end column is used as it stands: the JSON span already ends past the last character,
    // unlike the printed spans that spanFromGhc() corrects.
    std::string expected =
        fmt::format("{}:{}-{}:{}", s["startLine"].get<int>(), s["startCol"].get<int>(),
                    s["endLine"].get<int>(), s["endCol"].get<int>());
    // Name and span must match in the same entry, since a name may occur more than once in the
    // list, for instance in a signature and in its binding.
    auto it = std::find_if(names.begin(), names.end(), [&](const LocatedName& n) {
      return n.text == name && printSpan(n.span) == expected;
    });
    EXPECT_NE(it, names.end()) << name << " expected at " << expected;
    ++warnings;
  }
  // Keeps the test from passing when GHC reported nothing or its message format was not
  // recognised; each typechecking fixture therefore needs a top-level binding without a signature.
  EXPECT_GT(warnings, 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ParseSpanAgreement,
                         ::testing::Values(Fixture{"Decls.hs", true}, Fixture{"Cpp.hs", true},
                                           Fixture{"Literate.lhs", true},
                                           Fixture{"Latex.lhs", true}, Fixture{"Unicode.hs", true},
                                           Fixture{"Imports.hs", false}, Fixture{"Types.hs", true}),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // "Decls.hs" becomes "Decls_hs". Fixtures must still differ after the
                           // replacement.
                           std::string n = info.param.name;
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

} // namespace
} // namespace ghc
