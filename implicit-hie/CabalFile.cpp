// An indentation-driven reader of .cabal files: sections at column 0, fields
// with continuation lines below them, "if"/"else" blocks folded into their
// section. Unknown fields and sections are skipped.
#include "implicit-hie/CabalFile.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <yaml-cpp/yaml.h>

namespace implicithie {
namespace {

std::string lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
  // accept.
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  // For blank or empty input both indexes meet and the result is an empty string.
  return s.substr(b, e - b);
}

// Splits a list field on commas and white space; quotes group.
std::vector<std::string> listValue(const std::string& v) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : v) {
    // Quote marks only switch the mode and are dropped, so the text src, "my dir" lib yields three
    // items: src, my dir and lib.
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ',' || std::isspace(static_cast<unsigned char>(c)))) {
      // A comma followed by a space ends an item twice; this test keeps the second one from adding
      // an empty entry.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last item has no separator after it, so it is stored here.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct Field {
  std::string name; // lower case
  std::string value;
};

struct Section {
  std::string kind; // lower case: library, executable, test-suite, benchmark, common, ...
  std::string name;
  std::deque<Field> fields; // a deque: the reader keeps pointers to the last entry
};

// Sections sit in a deque for the same reason as fields: parse holds a pointer to the latest one
// while adding more, and push_back on a deque leaves references to existing elements valid.
struct Parsed {
  std::deque<Field> top;
  std::deque<Section> sections;
};

// Accepts a line only if everything before the first colon is letters, digits, dashes or
// underscores. A space there rejects it, so a condition such as "if flag(x)" is never taken for a
// field. On false, out is left untouched.
bool fieldLine(const std::string& content, Field& out) {
  auto colon = content.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  auto name = content.substr(0, colon);
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  out = {lower(name), trim(content.substr(colon + 1))};
  return true;
}

Parsed parse(const std::string& text) {
  Parsed p;
  std::istringstream in(text);
  std::string line;
  Section* section = nullptr;
  Field* field = nullptr;
  size_t fieldIndent = 0;
  while (std::getline(in, line)) {
    // getline strips only the line feed, so files with CRLF endings still carry the carriage
    // return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string::npos) continue;
    std::string content = line.substr(indent);
    // Comments are dropped before the continuation test, so one in the middle of a list neither
    // joins the value nor ends the field.
    if (content.rfind("--", 0) == 0) continue;
    // Anything deeper than the field's own line continues it, even text that looks like a field.
    // With hs-source-dirs at indent 2 and "src" at indent 4, the value gains a line break and src;
    // listValue later splits on that break as white space.
    if (field && indent > fieldIndent) {
      field->value += "\n" + trim(content);
      continue;
    }
    // The field ends here for every other line. Without the reset, the deeper lines under an "if"
    // would be appended to the field above it instead of being read as fields.
    field = nullptr;
    Field f;
    if (fieldLine(content, f)) {
      // An unindented field goes to the top level even after a section has started, and so does an
      // indented one before the first section.
      auto& into = (indent == 0 || !section) ? p.top : section->fields;
      into.push_back(f);
      field = &into.back();
      fieldIndent = indent;
      continue;
    }
    if (indent == 0) {
      auto words = listValue(content);
      // "test-suite Spec" becomes kind test-suite and name Spec, whose case is kept; a bare
      // "library" gets an empty name.
      p.sections.push_back(
          {lower(words.empty() ? "" : words[0]), words.size() > 1 ? words[1] : "", {}});
      section = &p.sections.back();
    }
    // Anything else ("if flag(x)", "else", braces) opens no scope of its own:
    // the fields under it still belong to the section.
  }
  return p;
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace

Package parseCabalText(const std::string& text, const std::string& dir) {
  Parsed parsed = parse(text);
  Package pkg;
  pkg.dir = dir;
  for (const auto& f : parsed.top)
    if (f.name == "name") pkg.name = trim(f.value);
  // The map points into parsed, which must stay alive and unchanged while components are built. If
  // two common stanzas share a name, the later one wins.
  std::map<std::string, const Section*> commons;
  for (const auto& s : parsed.sections)
    if (s.kind == "common") commons[s.name] = &s;

  for (const auto& s : parsed.sections) {
    Component c;
    if (s.kind == "library")
      c.kind = ComponentKind::Library;
    else if (s.kind == "executable")
      c.kind = ComponentKind::Executable;
    else if (s.kind == "test-suite")
      c.kind = ComponentKind::TestSuite;
    else if (s.kind == "benchmark")
      c.kind = ComponentKind::Benchmark;
    else
      continue;
    c.name = s.name;
    // Imported common stanzas first, so the component's own fields add to them.
    std::vector<const Field*> fields;
    // An import naming an unknown stanza adds nothing and raises no error.
    for (const auto& f : s.fields)
      if (f.name == "import")
        for (const auto& name : listValue(f.value))
          if (auto it = commons.find(name); it != commons.end())
            for (const auto& cf : it->second->fields)
              fields.push_back(&cf);
    for (const auto& f : s.fields)
      fields.push_back(&f);
    // Directories accumulate in first-seen order without repeats: a common stanza with src and a
    // component with "src, app" give src, app. For main-is the last non-empty value wins, so the
    // component's own overrides an imported one.
    for (const Field* f : fields) {
      if (f->name == "hs-source-dirs" || f->name == "hs-source-dir")
        for (auto& d : listValue(f->value))
          if (std::find(c.sourceDirs.begin(), c.sourceDirs.end(), d) == c.sourceDirs.end())
            c.sourceDirs.push_back(d);
      if (f->name == "main-is" && !trim(f->value).empty()) c.mainIs = trim(f->value);
    }
    if (c.sourceDirs.empty()) c.sourceDirs.push_back(".");
    // A library named after its package is the main library, so it gets the same empty name as an
    // unnamed one.
    if (c.kind == ComponentKind::Library && c.name == pkg.name) c.name.clear();
    pkg.components.push_back(std::move(c));
  }
  return pkg;
}

std::optional<Package> readCabalFile(const std::string& path) {
  auto text = readText(path);
  if (!text) return std::nullopt;
  auto slash = path.find_last_of('/');
  auto pkg = parseCabalText(*text, slash == std::string::npos ? "." : path.substr(0, slash));
  if (pkg.name.empty()) {
    // No name field: cabal names the package after its file.
    auto file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Relies on the path ending in .cabal: /w/foo.cabal gives foo.
    pkg.name = file.substr(0, file.size() - std::string(".cabal").size());
  }
  return pkg;
}

std::optional<Package> readPackageYaml(const std::string& path) {
  try {
    // yaml-cpp throws both for a file it cannot open and for malformed text; the handler below
    // turns either into nullopt.
    YAML::Node root = YAML::LoadFile(path);
    if (!root.IsMap()) return std::nullopt;
    Package pkg;
    auto slash = path.find_last_of('/');
    pkg.dir = slash == std::string::npos ? "." : path.substr(0, slash);
    // A node that is not a map simply has no keys here, so callers can pass an empty entry, such
    // as a "library:" with nothing under it, without checking first.
    auto get = [](const YAML::Node& m, const char* key) -> std::optional<YAML::Node> {
      if (!m.IsMap()) return std::nullopt;
      for (const auto& kv : m)
        if (kv.first.IsScalar() && kv.first.Scalar() == key) return kv.second;
      return std::nullopt;
    };
    auto dirs = [&](const YAML::Node& m) {
      std::vector<std::string> out;
      auto read = [&](const std::optional<YAML::Node>& n) {
        if (!n) return;
        if (n->IsScalar())
          out.push_back(n->Scalar());
        else if (n->IsSequence())
          for (const auto& d : *n)
            if (d.IsScalar()) out.push_back(d.Scalar());
      };
      // Top-level directories come first and the component's are added to them: src at the root
      // and test in a test suite give src, test. Only when neither level names one does the
      // package directory stand in.
      read(get(root, "source-dirs"));
      read(get(m, "source-dirs"));
      if (out.empty()) out.push_back(".");
      return out;
    };
    // A missing or non-scalar name leaves pkg.name empty, and the package is still returned.
    if (auto n = get(root, "name"); n && n->IsScalar()) pkg.name = n->Scalar();
    if (auto lib = get(root, "library"))
      pkg.components.push_back({ComponentKind::Library, "", dirs(*lib), std::nullopt});
    std::pair<const char*, ComponentKind> groups[] = {{"executables", ComponentKind::Executable},
                                                      {"tests", ComponentKind::TestSuite},
                                                      {"benchmarks", ComponentKind::Benchmark}};
    for (auto [key, kind] : groups) {
      auto g = get(root, key);
      // A group that is absent or not a map is passed over, and the remaining groups are still
      // read.
      if (!g || !g->IsMap()) continue;
      for (const auto& kv : *g) {
        Component c{kind, kv.first.Scalar(), dirs(kv.second), std::nullopt};
        if (auto m = get(kv.second, "main"); m && m->IsScalar()) c.mainIs = m->Scalar();
        pkg.components.push_back(std::move(c));
      }
    }
    return pkg;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

std::string cabalTarget(const Package& p, const Component& c) {
  switch (c.kind) {
  case ComponentKind::Library:
    // The main library has an empty name, so the package name fills in: package foo gives lib:foo.
    return "lib:" + (c.name.empty() ? p.name : c.name);
  case ComponentKind::Executable:
    return "exe:" + c.name;
  case ComponentKind::TestSuite:
    return "test:" + c.name;
  case ComponentKind::Benchmark:
    return "bench:" + c.name;
  }
  return "lib:" + p.name;
}

std::string stackTarget(const Package& p, const Component& c) {
  switch (c.kind) {
  case ComponentKind::Library:
    // Only the package name goes in, so named libraries share this target with the main one.
    return p.name + ":lib";
  case ComponentKind::Executable:
    return p.name + ":exe:" + c.name;
  case ComponentKind::TestSuite:
    return p.name + ":test:" + c.name;
  case ComponentKind::Benchmark:
    return p.name + ":bench:" + c.name;
  }
  return p.name + ":lib";
}

} // namespace implicithie
