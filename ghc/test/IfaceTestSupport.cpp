// Locating interfaces, compiling fixtures and parsing `ghc --show-iface`.
#include "IfaceTestSupport.hpp"

#include "HieTestSupport.hpp"
#include "ghc/KnownKey.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace ghc::ifacetest {
namespace fs = std::filesystem;

// A 9.6 doc comment as `--show-iface` prints it (exactly as written:
// "-- | text" and "--more" lines, each indented, or "{-| text -}" whose lines
// after the first are printed as they are) back to its text without the
// comment markers, as the interface keeps it.
std::string unpackDoc9066(std::vector<std::string> printed) {
  // Nothing printed gives empty text. The guard also protects printed[0], which is read without a
  // check from here on.
  if (printed.empty()) return {};
  auto ltrim = [](const std::string& l) {
    // A line of blanks only makes find_first_not_of return npos; clamping to the size gives an
    // empty string where substr would otherwise throw.
    return l.substr(std::min(l.find_first_not_of(' '), l.size()));
  };
  printed[0] = ltrim(printed[0]);
  if (printed[0].rfind("{-", 0) != 0)
    for (auto& l : printed)
      l = ltrim(l);
  // Drops what marks the comment's kind and keeps the blank after it: "| a" gives " a", "** Head"
  // gives " Head" and "$chunk text" gives " text". A "$chunk" without a blank is dropped whole.
  auto dropDecorator = [](std::string s) {
    if (!s.empty() && (s[0] == '|' || s[0] == '^')) return s.substr(1);
    if (!s.empty() && s[0] == '$') return s.substr(std::min(s.find(' '), s.size()));
    std::size_t k = 0;
    while (k < s.size() && s[k] == '*')
      ++k;
    return s.substr(k);
  };
  std::string out;
  if (printed[0].rfind("{-", 0) == 0) {
    for (std::size_t k = 0; k < printed.size(); ++k)
      out += (k ? "\n" : "") + printed[k];
    // The opening "{-" must go first, since the decorator is only recognised at the start: "{-| a
    // -}" becomes "| a -}", then " a -}", and the next step leaves " a ".
    out = dropDecorator(out.substr(2));
    // The size test comes first because size() - 2 would wrap around on a shorter string.
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "-}") == 0) out.resize(out.size() - 2);
    return out;
  }
  for (std::size_t k = 0; k < printed.size(); ++k) {
    const std::string& l = printed[k];
    // The first line loses "-- " with its blank so that the decorator comes first; later lines
    // lose only "--". So "-- | a" and "-- b" give " a" and " b". Clamping lets a bare "--" become
    // an empty line.
    if (k == 0)
      out = dropDecorator(l.substr(std::min<std::size_t>(3, l.size())));
    else
      out += "\n" + l.substr(std::min<std::size_t>(2, l.size()));
  }
  return out;
}

namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  return s.substr(i);
}

// Exactly 32 hex digits and nothing else, so an indented line never counts. The cast matters
// because isxdigit is undefined for negative char values.
bool isFingerprintLine(const std::string& l) {
  return l.size() == 32 && std::all_of(l.begin(), l.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

std::size_t indentOf(const std::string& l) {
  std::size_t i = 0;
  while (i < l.size() && l[i] == ' ')
    ++i;
  return i;
}

// Expects a body without indentation. The blank ending each keyword keeps a value such as
// "dataSize" from being taken for a data declaration.
bool startsWithKeyword(const std::string& body) {
  static const char* kws[] = {"type ",  "data ",    "newtype ", "class ",
                              "axiom ", "pattern ", "family "};
  for (const char* k : kws)
    if (body.rfind(k, 0) == 0) return true;
  return false;
}

// CTest runs test cases as concurrent processes: each process gets its own
// directories, so that none removes or overwrites another's files.
const fs::path& processDir() {
  static const fs::path dir = hietest::scratchDir("iface-process-" + std::to_string(::getpid()));
  return dir;
}

// 9.6's "declaration docs:" block: `[name -> [text:`, the comment's lines,
// `identifiers: ...`, each entry's docs in a list; several docs of one
// declaration joined by newlines, as the reader joins them.
void parseDeclDocs9066(const std::vector<std::string>& lines, std::size_t i, Oracle& o) {
  // An entry stays open while its docs are gathered and is stored only when the next header or the
  // end of the block is reached. The raw lines of the current comment wait in doc until endDoc
  // unpacks them.
  std::optional<std::pair<std::string, std::string>> entry;
  std::vector<std::string> doc;
  bool inText = false;
  auto endDoc = [&] {
    if (!entry) return;
    std::string text = unpackDoc9066(doc);
    entry->second += (entry->second.empty() ? "" : "\n") + text;
    doc.clear();
    inText = false;
  };
  for (; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    if (t == "arg docs:") break;
    const std::size_t arrow = t.find(" -> [text:");
    // " -> [text:" is 10 characters long, so this accepts it only at the very end of the line.
    if (arrow != std::string::npos && arrow + 10 == t.size()) {
      // Store the finished entry before emplace replaces it.
      if (entry) o.declDocs.push_back(*entry);
      // The bracket opening the list is no part of the name: for "[foo -> [text:" arrow is 4 and
      // from is 1, which leaves "foo".
      const std::size_t from = t[0] == '[' ? 1 : 0;
      entry.emplace(t.substr(from, arrow - from), "");
      inText = true;
    } else if (t == "text:" || t == ", text:") {
      // A further doc of the same declaration: the open entry is kept and its text grows.
      inText = true;
    } else if (t.rfind("identifiers:", 0) == 0) {
      // This line closes the comment; with inText off, what follows is ignored until another text
      // or header line.
      endDoc();
    } else if (inText) {
      // Takes the untrimmed line, because unpackDoc9066 needs the indentation of a block comment's
      // later lines.
      std::string raw = lines[i];
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      doc.push_back(raw);
    }
  }
  // The last entry has no header after it to store it.
  if (entry) o.declDocs.push_back(*entry);
}

} // namespace

const std::string& installedGhcVersion() {
  // The compiler is asked once per process. If the lambda throws, the static stays uninitialised
  // and the next call tries again.
  static const std::string version = [] {
    auto r = hietest::run({"ghc", "--numeric-version"}, processDir());
    if (r.status != 0) throw std::runtime_error("ghc --numeric-version failed");
    return trim(r.output);
  }();
  return version;
}

KnownKeyVersion installedKnownKeys() {
  auto v = knownKeyVersion(installedGhcVersion());
  if (!v) throw std::runtime_error("no known-key table for ghc " + installedGhcVersion());
  return *v;
}

std::vector<fs::path> packageInterfaces(const std::string& package) {
  auto libdir = hietest::run({"ghc", "--print-libdir"}, processDir());
  if (libdir.status != 0) throw std::runtime_error("ghc --print-libdir failed");
  fs::path root = trim(libdir.output);
  // 9.0 installs packages in the libdir, 9.6 in its platform's folder there
  // ("x86_64-linux-ghc-9.6.6").
  std::vector<fs::path> dirs{root};
  // The libdir itself stays in the list, so both layouts are searched whichever compiler is
  // installed.
  for (const auto& e : fs::directory_iterator(root))
    if (e.is_directory() && e.path().filename().string().find("-ghc-") != std::string::npos)
      dirs.push_back(e.path());
  std::vector<fs::path> out;
  for (const auto& dir : dirs)
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (!e.is_directory() || n.rfind(package + "-", 0) != 0) continue;
      // "base-4.15.1.0": the rest must be a version, not another package's name.
      std::string rest = n.substr(package.size() + 1);
      // For package "ghc", the folder "ghc-boot-9.0.2" leaves "boot-9.0.2", which starts with no
      // digit and is skipped.
      if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) continue;
      // The extension must be exactly ".hi", which leaves out the ".dyn_hi" files of dynamic
      // builds.
      for (const auto& f : fs::recursive_directory_iterator(e.path()))
        if (f.path().extension() == ".hi") out.push_back(f.path());
    }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

const fs::path& fixtureInterfaces() {
  static std::once_flag once;
  static fs::path dir;
  // An exception leaves the flag unset, so after a failed compile the next caller compiles again
  // instead of getting an incomplete directory.
  std::call_once(once, [] {
    fs::path src = fs::path(TESSEL_SOURCE_DIR) / "test/data/iface";
    dir = processDir() / "fixtures";
    fs::create_directories(dir);
    // With -fno-code GHC writes interfaces only when -fwrite-interface asks for them, and -haddock
    // keeps the doc comments in them. The -i flag takes its path attached, as one argument.
    std::vector<std::string> argv = {"ghc",        "-fno-code",  "-fwrite-interface", "-haddock",
                                     "-outputdir", dir.string(), "-i" + src.string()};
    for (const auto& e : fs::directory_iterator(src))
      if (e.path().extension() == ".hs") argv.push_back(e.path().string());
    auto r = hietest::run(argv, dir);
    if (r.status != 0) throw std::runtime_error("fixture compile failed:\n" + r.output);
  });
  return dir;
}

std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      // A blank is only remembered here and written before the next other character, so trailing
      // ones vanish; leading ones are not remembered while out is empty.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

Oracle showIface(const fs::path& hi, const fs::path& cwd) {
  Oracle o;
  auto r = hietest::run({"ghc", "--show-iface", hi.string()}, cwd);
  // The caller gets an empty Oracle whose ok is false, not an exception.
  if (r.status != 0) return o;
  std::vector<std::string> lines;
  {
    std::istringstream in(r.output);
    std::string l;
    while (std::getline(in, l))
      lines.push_back(l);
  }
  // One index walks the whole output and never moves back: each section starts where the one
  // before stopped, so the sections must be read in the order they are printed.
  std::size_t i = 0;
  const std::size_t n = lines.size();
  for (; i < n; ++i) {
    if (lines[i].rfind("interface ", 0) == 0) {
      std::istringstream w(lines[i]);
      std::string kw;
      // Each further word overwrites the version, so the last one wins: "interface M [orphan
      // module] 9002" gives module "M" and version "9002".
      w >> kw >> o.module;
      // "[orphan module]", "[family instance module]" may come between.
      for (std::string word; w >> word;)
        o.version = word;
    }
    // Splits at the first ": " only. In "  ABI hash: c114" c is 10, so the key is the 8 characters
    // from 2, "ABI hash", and the value starts at 12.
    if (auto c = lines[i].find(": "); lines[i].rfind("  ", 0) == 0 && c != std::string::npos)
      o.header[lines[i].substr(2, c - 2)] = lines[i].substr(c + 2);
    // Leaves i on the heading for the next loop to step over. Without a heading i reaches n, and
    // the later loops find nothing to read.
    if (lines[i] == "exports:") break;
  }
  for (++i; i < n && lines[i].rfind("  ", 0) == 0; ++i)
    o.exports.push_back(trim(lines[i]));
  // "label: items" with continuation lines indented under the items.
  auto labelled = [&](const std::string& label, std::string& out) {
    // A label that is not at the current line leaves both i and out untouched, so an absent
    // section reads as empty.
    if (i >= n || lines[i].rfind(label, 0) != 0) return;
    std::string all = lines[i].substr(label.size());
    for (++i; i < n && lines[i].rfind("  ", 0) == 0; ++i)
      all += " " + lines[i];
    out = collapse(all);
  };
  // The sections read into skipped must still be consumed: left in place, they would keep the
  // labels after them from matching.
  if (o.version == "9066") {
    // 9.6 shows direct dependencies, with boot, plugin and trusted ones apart.
    std::string skipped;
    labelled("direct module dependencies:", o.moduleDeps);
    labelled("boot module dependencies:", skipped);
    labelled("direct package dependencies:", o.packageDeps);
    labelled("plugin package dependencies:", skipped);
    labelled("trusted package dependencies:", skipped);
  } else {
    labelled("module dependencies:", o.moduleDeps);
    labelled("package dependencies:", o.packageDeps);
  }
  labelled("orphans:", o.orphans);
  labelled("family instance modules:", o.familyInstanceModules);
  auto isUsage = [](const std::string& l) {
    return l.rfind("import ", 0) == 0 || l.rfind("addDependentFile ", 0) == 0 ||
           l.rfind("merged ", 0) == 0;
  };
  while (i < n && isUsage(lines[i])) {
    std::string block = lines[i];
    for (++i; i < n && lines[i].rfind("  ", 0) == 0; ++i)
      block += "\n" + lines[i];
    o.usages.push_back(collapse(block));
  }
  // Declarations: blocks that start with a fingerprint line.
  for (; i < n && !isFingerprintLine(lines[i]); ++i) {
  }
  while (i < n && isFingerprintLine(lines[i])) {
    OracleDecl d;
    d.fingerprint = lines[i++];
    std::vector<std::string> body;
    // A body runs to the first empty or unindented line, which is usually the next fingerprint.
    for (; i < n && !lines[i].empty() && lines[i][0] == ' '; ++i)
      body.push_back(lines[i]);
    std::string all;
    for (const auto& b : body)
      all += b + "\n";
    d.text = collapse(all);
    if (!body.empty() && !startsWithKeyword(trim(body[0])) &&
        body[0].find(" ::") != std::string::npos) {
      std::string sig = body[0] + "\n";
      // Deeper lines continue the type, while a line indented by less than 4 ends it: "  f ::"
      // followed by "    Int -> Int" gives "f :: Int -> Int".
      for (std::size_t k = 1; k < body.size() && indentOf(body[k]) >= 4; ++k)
        sig += body[k] + "\n";
      d.signature = collapse(sig);
    }
    o.decls.push_back(std::move(d));
  }
  const bool v9066 = o.version == "9066";
  auto declDocsStart = [&](const std::string& l) {
    return v9066 ? trim(l) == "declaration docs:" : l == "declaration docs:";
  };
  for (; i < n && !declDocsStart(lines[i]); ++i) {
    // 9.6 puts a colon after the label ("Warnings: x ..."); read as 9.0's.
    std::string l = lines[i];
    if (v9066 && (l.rfind("Warnings: ", 0) == 0 || l.rfind("Warn all: ", 0) == 0))
      l.erase(l.find(':'), 1);
    if (l.rfind("Warnings ", 0) == 0 || l.rfind("Warn all ", 0) == 0) {
      std::string block = l;
      // Looks ahead with its own index; i then passes over the same lines, which start with a
      // blank and so match no label.
      for (std::size_t k = i + 1; k < n && lines[k].rfind(" ", 0) == 0; ++k)
        block += "\n" + lines[k];
      o.warnings = collapse(block);
    }
  }
  if (v9066) {
    parseDeclDocs9066(lines, i + 1, o);
    o.ok = !o.module.empty();
    return o;
  }
  // No increment here: the body moves i itself, and stops it on the next name's header.
  for (++i; i < n && lines[i] != "arg docs:";) {
    const std::string& h = lines[i];
    if (!(indentOf(h) == 2 && h.size() > 3 && h.back() == ':')) {
      ++i;
      continue;
    }
    // Cuts the two leading blanks and the colon: "  foo:" has 6 characters, so 3 are taken from 2.
    std::string key = h.substr(2, h.size() - 3);
    std::string doc;
    for (++i; i < n && lines[i] != "arg docs:"; ++i) {
      const std::string& l = lines[i];
      // A doc line can look like a header, so it counts as one only once the doc so far ends with
      // its closing quote.
      if (indentOf(l) == 2 && l.size() > 3 && l.back() == ':' && !doc.empty() && doc.back() == '"')
        break;
      doc += (doc.empty() ? "" : "\n") + l;
    }
    // `    "text"`: drop the indentation and the quotes.
    if (doc.rfind("    \"", 0) == 0 && !doc.empty() && doc.back() == '"')
      doc = doc.substr(5, doc.size() - 6);
    o.declDocs.emplace_back(std::move(key), std::move(doc));
  }
  // Only says that an interface line named a module, not that every section was found.
  o.ok = !o.module.empty();
  return o;
}

} // namespace ghc::ifacetest
