// Scratch directories, child processes and fixture helpers for the index tests.
#include "TestSupport.hpp"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace hiedb::test {

namespace fs = std::filesystem;

fs::path scratchDir(const std::string& name) {
  auto dir = fs::path(TESSEL_BINARY_DIR) / "test-scratch" / "hiedb" /
             (name + "-" + std::to_string(::getpid()));
  // Clears whatever an earlier process with the same id left behind. A second call with the same
  // name in one process also wipes what the first caller put there, so tests sharing a process
  // need different names.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

RunResult run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  return ghc::testsupport::runCombined(argv, cwd);
}

fs::path Project::source(const std::string& module) const {
  return dir / (module + ".hs");
}
fs::path Project::hie(const std::string& module) const {
  return dir / "hie" / (module + ".hie");
}

std::string recompile(const Project& p) {
  auto rc = ghc::testsupport::compileForHie(p.dir, p.sources);
  // An empty string stands for success, and it ends up in Project::error, which callers test with
  // empty().
  return rc.status == 0 ? std::string() : rc.output;
}

Project compileProject(const fs::path& dir) {
  Project p;
  p.dir = dir;
  for (const auto& e :
       fs::directory_iterator(fs::path(TESSEL_SOURCE_DIR) / "test/data/hiedb/project")) {
    // Every entry is copied, but only the extension .hs is listed for compiling; a .hs-boot file
    // would be copied and not listed. The target directory must already exist, since copying does
    // not create it.
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    if (e.path().extension() == ".hs") {
      p.sources.push_back((dir / e.path().filename()).string());
      p.hieFiles.push_back((dir / "hie" / e.path().stem()).string() + ".hie");
    }
  }
  p.error = recompile(p);
  return p;
}

Project generateProject(const fs::path& dir, int modules) {
  Project p;
  p.dir = dir;
  for (int i = 0; i < modules; ++i) {
    const std::string m = "Gen" + std::to_string(i);
    std::string text = "module " + m + " where\n\n";
    // The bound stops at module 0: Gen0 imports nothing, Gen1 imports Gen0, Gen5 imports Gen3 and
    // Gen4. Imports point only to lower numbers, so no cycle can form.
    for (int j = std::max(0, i - 2); j < i; ++j)
      text += "import Gen" + std::to_string(j) + "\n";
    const std::string prev =
        i > 0 ? "Gen" + std::to_string(i - 1) + ".value" + std::to_string(i - 1) : std::string("0");
    text += "\ndata Rec" + std::to_string(i) + " = Rec" + std::to_string(i) + " { field" +
            std::to_string(i) + " :: Int, label" + std::to_string(i) + " :: String }\n\n";
    // The shown list is 22 characters long, so value0 is 22, value1 is 44 and value2 is 66. From
    // Gen1 on, each module refers to a name in the module before it.
    text += "value" + std::to_string(i) + " :: Int\nvalue" + std::to_string(i) + " = " + prev +
            " + length (show [1 :: Int .. 10])\n\n";
    text += "make" + std::to_string(i) + " :: Int -> Rec" + std::to_string(i) + "\nmake" +
            std::to_string(i) + " n = Rec" + std::to_string(i) + " (n + value" + std::to_string(i) +
            ") (show n)\n";
    writeText(dir / (m + ".hs"), text);
    p.sources.push_back((dir / (m + ".hs")).string());
    p.hieFiles.push_back((dir / "hie" / m).string() + ".hie");
  }
  p.error = recompile(p);
  return p;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {
bool identChar(char c) {
  // The cast matters because isalnum is undefined for negative values. The apostrophe counts
  // because Haskell names may contain it, so size' is no match for size.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'';
}
} // namespace

std::vector<Span> wordSpans(const std::string& text, const std::string& token) {
  std::vector<Span> out;
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Only lines that begin with the dashes are skipped; a comment after code is still searched.
    if (line.rfind("--", 0) == 0) continue;
    for (std::size_t pos = line.find(token); pos != std::string::npos;
         pos = line.find(token, pos + 1)) {
      const bool before = pos > 0 && identChar(line[pos - 1]);
      const bool after = pos + token.size() < line.size() && identChar(line[pos + token.size()]);
      if (!before && !after) {
        const auto c = static_cast<std::int32_t>(pos) + 1;
        out.push_back(Span{n, c, n, c + static_cast<std::int32_t>(token.size())});
      }
    }
  }
  return out;
}

Span spanOn(const std::string& text, const std::string& lineStart, const std::string& token) {
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.rfind(lineStart, 0) != 0) continue;
    const auto pos = line.find(token);
    // Only the first line with this start is tried; if the token is not on it, the default Span is
    // returned, as when no line matches.
    if (pos == std::string::npos) break;
    const auto c = static_cast<std::int32_t>(pos) + 1;
    return Span{n, c, n, c + static_cast<std::int32_t>(token.size())};
  }
  return Span{};
}

} // namespace hiedb::test
