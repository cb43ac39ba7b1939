// Whether a file exists, for the build graph: fast for files the client
// watches (a map fed by watched-file notifications, asked of the disk once),
// slow for the others (the open documents, then the disk, in every build).
// Also the globs the client is asked to watch, and their matcher.
#pragma once

#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "Ruvudizaraz/ODU/Types/Result.hpp"
#include "lsp/ProtocolWorkspace.hpp"
#include "vesk-graph/Action.hpp"
#include "vesk-graph/Rules.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::FileExists {

struct LogFileStore {
  FileStore::Log log;
};
struct LogShake {
  Shake::Log log;
};
using Log = std::variant<LogFileStore, LogShake>;
pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

// The IDE global: what watched-file notifications said about each file.
// Thread-safety: the cell locks; only modifyFileExists writes it.
struct FileExistsMapVar {
  std::shared_ptr<Shake::Guarded<std::unordered_map<lsp::NormalizedFilePath, bool>>> var;
};

// A shell pattern over whole paths: "**/" spans any number of directories,
// '*' and '?' stay within one name, "[...]" is a class ("[!...]" negated);
// no wildcard matches a name's leading dot. Thread-safety: immutable.
class Glob {
public:
  explicit Glob(std::string_view pattern);
  bool match(std::string_view path) const;

private:
  struct Token {
    enum class Kind { Literal, AnyChars, AnyChar, Class, AnyDirectories };
    Kind kind;
    char c = 0;
    std::string set{};
    bool negated = false;
  };
  bool matchFrom(std::size_t t, std::string_view s, std::size_t i) const;
  bool classMatches(const Token& t, char c) const;
  std::vector<Token> tokens_;
};

// Two per extension, in order: "**/*.<ext>" and "**/*.<ext>-boot".
std::vector<std::string> watchedGlobs(const Types::IdeOptions& options);

// Registers the map, the GetFileExists rule and the file-store rules with
// the watched-file test it builds from the options and the client.
vesk::graph::Rules fileExistsRules(vesk::plugin::Recorder<Log> recorder,
                                   std::shared_ptr<const Client> client);

bool getFileExists(vesk::graph::Action& a, const lsp::NormalizedFilePath& file);

// Records the events (a later one for a file wins), drops the file-exists
// answers of created and deleted files and dirties the modification times of
// changed ones, all under one lock. No restart.
Types::Result<void> modifyFileExists(Shake::IdeState& ide, const FileStore::FileChanges& changes);

// The disk's answer: something that is not a directory exists there; any
// error counts as no.
bool existsOnDisk(const std::string& path);

} // namespace Ruvudizaraz::ODU::Core::FileExists
