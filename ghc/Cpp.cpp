// The C preprocessor and unlit runs; see Cpp.hpp.
#include "ghc/Cpp.hpp"

#include "ghc/ProcessGhc.hpp"
#include "ghc/Worker.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdlib.h>

namespace ghc {
namespace {

namespace fs = std::filesystem;

// A private scratch directory, removed with everything in it. One owner.
class TempDir {
public:
  // mkdtemp replaces the X's in the buffer with the name it chose, so the string must be writable
  // and is kept only on success. On failure the path stays empty, which the callers test before
  // using the directory.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tessel-pp-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor. An empty
    // path means no directory was made, so nothing is removed.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Builds an error with no span, for failures that concern the run and not a place in the source.
GhcMessage failure(std::string text) {
  GhcMessage m;
  m.severity = Severity::Error;
  m.text = std::move(text);
  return m;
}

// Binary mode writes the text byte for byte, so line ends stay as given. If the file cannot be
// opened, the stream is already failed, the write does nothing and the result is false.
bool writeBytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// None means that the file could not be opened; an empty file gives an empty string, so a module
// whose processed text is empty still counts as a success.
std::optional<std::string> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file name as C and Haskell string literals spell it.
std::string quoted(std::string_view path) {
  // Quotes and backslashes get a backslash before them: a"b becomes "a\"b", with the outer quotes
  // included.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// unlit reports "<file> line <n>: unlit: <what>".
std::vector<GhcMessage> unlitMessages(std::string_view err, const std::string& input,
                                      const fs::path& real) {
  // Each non-empty line becomes one error. A line outside the expected form is kept whole and
  // without a span, so no output of the tool is lost.
  std::vector<GhcMessage> out;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t nl = err.find('\n', start);
    // A count of npos makes substr run to the end, which covers a last line with no newline.
    std::string_view line = err.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? err.size() : nl + 1;
    if (line.empty()) continue;
    GhcMessage m = failure(std::string(line));
    std::string prefix = input + " line ";
    if (line.substr(0, prefix.size()) == prefix) {
      std::size_t colon = line.find(": ", prefix.size());
      // The conversion runs before the colon is checked, which is harmless because substr clamps
      // its length. The test below then rejects a missing colon, and also the 0 that atoi gives
      // for text that is no number.
      int n = std::atoi(std::string(line.substr(prefix.size(), colon - prefix.size())).c_str());
      if (colon != std::string_view::npos && n > 0) {
        m.span = GhcSpan{real.string(), n, 1, n, 1};
        m.text = std::string(line.substr(colon + 2));
        if (m.text.rfind("unlit: ", 0) == 0) m.text = m.text.substr(7);
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

} // namespace

// The extension starts at the last dot and is compared with case, so "A.lhs-boot" matches and
// "A.LHS" does not.
bool isLiterate(const fs::path& path) {
  auto ext = path.extension();
  return ext == ".lhs" || ext == ".lhs-boot";
}

// Looks for the quoted form of the name, both quotes included, so a longer path that merely ends
// in it is left alone. With from "/tmp/d/A.hs" and to "/src/A.hs", the line # 1 "/tmp/d/A.hs" 2
// becomes # 1 "/src/A.hs" 2.
std::string renameLineMarkers(std::string_view text, std::string_view from, std::string_view to) {
  std::string fromQ = quoted(from), toQ = quoted(to);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // The line keeps its newline, so copying lines through reproduces the text exactly, including
    // a last line that has none.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start + 1);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    bool marker = line.substr(0, 2) == "# " || line.substr(0, 6) == "#line " ||
                  line.substr(0, 9) == "{-# LINE ";
    // Ordinary source lines are not searched, so a string literal that happens to hold the path is
    // not changed.
    std::size_t at = marker ? line.find(fromQ) : std::string_view::npos;
    if (at == std::string_view::npos) {
      out.append(line);
      continue;
    }
    out.append(line.substr(0, at));
    out.append(toQ);
    out.append(line.substr(at + fromQ.size()));
  }
  return out;
}

PreprocessOutcome runCpp(const GhcProbe& ghc, const DynFlags& flags, const PreprocessRequest& req,
                         std::stop_token stop, JobSlots* slots, WorkerPool* workers) {
  // Lives until the function returns, since both the copy and the output are inside it and the
  // output is read at the end.
  TempDir dir;
  if (dir.path().empty())
    return std::vector<GhcMessage>{
        failure("cannot create a temporary directory: " + std::string(std::strerror(errno)))};
  fs::path input = req.realPath;
  if (req.text) {
    // The copy keeps the real file's name, because GHC goes by the extension when it decides how
    // to treat an input.
    input = dir.path() / req.realPath.filename();
    if (!writeBytes(input, *req.text))
      return std::vector<GhcMessage>{failure("cannot write " + input.string())};
  }
  // The added suffix keeps the output from overwriting the copy, which has the same base name in
  // the same directory.
  fs::path output = dir.path() / (req.realPath.filename().string() + ".out");
  DynFlags pp = flags;
  // With -fno-code, `ghc -E` succeeds and writes nothing: preprocessing asks
  // for no later phase's output anyway.
  std::erase(pp.generalFlags, "-fno-code");
  // The copy sits elsewhere: quoted includes must still find the files next
  // to the real module.
  pp.addIncludePathsQuote(fs::absolute(req.realPath).parent_path().string());
  ProcessSpec spec;
  spec.argv = {ghc.executable.string(), "-E", "-cpp", "-ddump-json"};
  for (auto& a : pp.render())
    spec.argv.push_back(std::move(a));
  spec.argv.insert(spec.argv.end(), {input.string(), "-o", output.string()});
  spec.workingDirectory = req.workingDirectory;
  spec.timeout = req.timeout;
  // Both ways end in the same GhcRun, so everything below is independent of where GHC ran.
  GhcRun run = workers ? decodeGhcRun(spec, workers->run(spec, ghc, stop, slots))
                       : runGhc(spec, stop, slots);
  if (!run.succeeded()) {
    // Spans that name the copy are moved to the real file first; then everything but errors is
    // dropped. If nothing is left, a general message is added, so a failed outcome always carries
    // at least one error.
    renameSpanFile(run.messages, input.string(), req.realPath.string());
    std::erase_if(run.messages, [](const GhcMessage& m) { return !m.isError(); });
    if (run.messages.empty()) run.messages.push_back(failure("the C preprocessor failed"));
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    return std::move(run.messages);
  }
  auto text = readBytes(output);
  if (!text) return std::vector<GhcMessage>{failure("the C preprocessor wrote no output")};
  // Without a text GHC read the real file itself, so its markers already name it.
  if (!req.text) return std::move(*text);
  return renameLineMarkers(*text, input.string(), req.realPath.string());
}

PreprocessOutcome runUnlit(const GhcProbe& ghc, const PreprocessRequest& req, std::stop_token stop,
                           JobSlots* slots) {
  TempDir dir;
  if (dir.path().empty())
    return std::vector<GhcMessage>{failure("cannot create a temporary directory")};
  // The program named in GHC's own info is preferred; the path under its libdir is used when the
  // info has no such entry.
  std::string program =
      ghc.infoValue("unlit command").value_or((ghc.libdir / "bin" / "unlit").string());
  fs::path input = req.realPath;
  if (req.text) {
    // Input and output get different suffixes, so they cannot collide in the one directory.
    input = dir.path() / (req.realPath.filename().string() + ".literate");
    if (!writeBytes(input, *req.text))
      return std::vector<GhcMessage>{failure("cannot write " + input.string())};
  }
  fs::path output = dir.path() / (req.realPath.filename().string() + ".unlit");
  // unlit writes the -h name into its #line as given: escape it as GHC does.
  std::string escaped;
  for (char c : req.realPath.string()) {
    if (c == '\\' || c == '"' || c == '\'') escaped.push_back('\\');
    escaped.push_back(c);
  }
  ProcessSpec spec;
  // The name given with -h goes into the output's #line, which is why the result needs no pass
  // through renameLineMarkers.
  spec.argv = {program, "-h", escaped, input.string(), output.string()};
  spec.workingDirectory = req.workingDirectory;
  spec.timeout = req.timeout;
  ProcessResult r = runProcess(spec, stop, slots);
  if (!r.exitedWith(0)) {
    // The tool's own complaints come first. A plain exit with 1 that produced some is explained by
    // them; any other ending, such as a timeout, also gets the messages about how the process
    // ended.
    auto messages = unlitMessages(r.stderrBytes, input.string(), req.realPath);
    CompilerOutput none;
    for (auto& m : terminationMessages(spec, r, none))
      if (!r.exitedWith(1) || messages.empty()) messages.push_back(std::move(m));
    return messages;
  }
  auto text = readBytes(output);
  if (!text) return std::vector<GhcMessage>{failure("unlit wrote no output")};
  return std::move(*text);
}

} // namespace ghc
