// The rules' shared configuration, log texts and helpers.
#include "Ruvudizaraz/ODU/Core/Rules.hpp"

#include "pretty/Show.hpp"

#include <fstream>
#include <iterator>

namespace Ruvudizaraz::ODU::Core {

namespace {

// Gives the constructor and the quoted path without outer parentheses; showLog adds those where
// the path is an argument of another constructor.
std::string showPath(const lsp::NormalizedFilePath& p) {
  return "NormalizedFilePath " + pretty::showString(p.path);
}

} // namespace

std::string templateHaskellWarningMessage() {
  return std::string("This VESK binary does not support Template Haskell.") + " " +
         "Follow the [instructions](" + std::string(templateHaskellTroubleshootingLink) + ")" +
         " " + "to build an VESK binary with support for Template Haskell.";
}

// Both callbacks may be empty. Each is tested before it is called, because calling an empty
// std::function throws. Without hostIsDynamic the program counts as not dynamic and the warning
// goes out; without sendShowMessage nothing is sent.
void displayTHWarning(const TemplateHaskellWarningEnv& env) {
  if (env.hostIsDynamic && env.hostIsDynamic()) return;
  if (env.sendShowMessage)
    env.sendShowMessage(lsp::MessageType::Info, templateHaskellWarningMessage());
}

bool hostIsDynamic(const ghc::GhcProbe& ghc) {
  // The match is exact: any value other than "YES", "yes" included, counts as not dynamic.
  return ghc.infoValue("GHC Dynamic") == "YES";
}

pretty::Doc prettyLog(const Log& log) {
  using namespace pretty;
  // The branches are chosen at compile time, one per alternative of Log. The last one names no
  // type, so a new alternative without its own branch lands there and takes the LogTypecheckedFOI
  // text, provided it has a file with a path.
  return std::visit(
      [](const auto& l) -> Doc {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, LogShake>) {
          return l.message;
        } else if constexpr (std::is_same_v<T, LogReindexingHieFile>) {
          return text("Re-indexing hie file for") + text(" ") + text(l.file.path);
        } else if constexpr (std::is_same_v<T, LogLoadingHieFile>) {
          return text("LOADING HIE FILE FOR") + text(" ") + text(l.file.path);
        } else if constexpr (std::is_same_v<T, LogLoadingHieFileFail>) {
          // The line break sits inside the nest, so the exception text starts on its own line,
          // indented by two.
          return nest(2, text("FAILED LOADING HIE FILE FOR") + text(" ") + text(l.file) +
                             lineBreak() + text(l.exception));
        } else if constexpr (std::is_same_v<T, LogLoadingHieFileSuccess>) {
          return text("SUCCEEDED LOADING HIE FILE FOR") + text(" ") + text(l.file);
        } else {
          return vcat({text("Typechecked a file which is not currently open in the editor:") +
                           text(" ") + text(l.file.path),
                       text("This can indicate a bug which results in excessive memory usage."),
                       text("This may be a spurious warning if you have recently closed the file."),
                       text("If you haven't opened this file recently, please file a report on "
                            "the issue tracker mentioning") +
                           text(" ") +
                           text("the VESK version being used, the plugins enabled, and if "
                                "possible the codebase and file which") +
                           text(" ") + text("triggered this warning.")});
        }
      },
      log);
}

std::string showLog(const Log& log) {
  using pretty::showConstructor;
  using pretty::showString;
  return std::visit(
      [](const auto& l) -> std::string {
        using T = std::decay_t<decltype(l)>;
        // The carried text is put in parentheses only when it contains a blank: "Foo" gives
        // "LogShake Foo", while "Foo 1" gives "LogShake (Foo 1)".
        if constexpr (std::is_same_v<T, LogShake>)
          return "LogShake " + pretty::showParen(l.shown.find(' ') != std::string::npos, l.shown);
        else if constexpr (std::is_same_v<T, LogReindexingHieFile>)
          return showConstructor("LogReindexingHieFile", {"(" + showPath(l.file) + ")"});
        else if constexpr (std::is_same_v<T, LogLoadingHieFile>)
          return showConstructor("LogLoadingHieFile", {"(" + showPath(l.file) + ")"});
        else if constexpr (std::is_same_v<T, LogLoadingHieFileFail>)
          return showConstructor("LogLoadingHieFileFail", {showString(l.file), l.exception});
        else if constexpr (std::is_same_v<T, LogLoadingHieFileSuccess>)
          return showConstructor("LogLoadingHieFileSuccess", {showString(l.file)});
        else
          return showConstructor("LogTypecheckedFOI", {"(" + showPath(l.file) + ")"});
      },
      log);
}

std::variant<std::string, SourceReadError>
getSourceFileSource(const GetFileContentsFn& contents, const lsp::NormalizedFilePath& file) {
  // The pair is returned by value, so moving the text out of it below leaves the file store's own
  // state alone.
  auto [version, text] = contents(file);
  // This tests for presence, not for content: an open document that is empty returns "" here, and
  // the disk is not read.
  if (text) return std::move(*text);
  // Binary mode keeps line endings as they are on disk.
  std::ifstream in(file.path, std::ios::binary);
  if (!in)
    return SourceReadError{file.path +
                           ": openBinaryFile: does not exist (No such file or directory)"};
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. An empty file gives an empty string, not an error.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return SourceReadError{file.path + ": hGetContents: read failed"};
  return bytes;
}

} // namespace Ruvudizaraz::ODU::Core
