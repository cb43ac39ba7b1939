// The files of interest: the files the editor has open (or the check mode
// chose), each with its status, in one map per IDE state; the rule that
// answers whether a file is one of them; and the kick, the session action
// that builds the expensive results of every file of interest under
// "Processing" progress and runs a scheduled collection of dirty keys.
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Log.hpp"
#include "Ruvudizaraz/ODU/Types/Result.hpp"
#include "vesk-graph/Action.hpp"
#include "vesk-graph/Result.hpp"
#include "vesk-graph/Rules.hpp"
#include "vesk-plugin-api/Logger.hpp"

#include <map>
#include <memory>
#include <string>
#include <variant>

namespace Ruvudizaraz::ODU::Core::OfInterest {

struct LogShake {
  Shake::Log log;
};
using Log = std::variant<LogShake>;
pretty::Doc prettyLog(const Log& log);
std::string showLog(const Log& log, int precedence = 0);

// Ordered by path, so that the kick and the log list files the same way
// every time.
using FilesOfInterest = std::map<lsp::NormalizedFilePath, FileOfInterestStatus>;

// The IDE globals. Thread-safety: each cell locks for every single step.
struct OfInterestVar {
  std::shared_ptr<Shake::Guarded<FilesOfInterest>> var;
};
struct GarbageCollectVar {
  std::shared_ptr<Shake::Guarded<bool>> var;
};

// The one-byte early-cutoff fingerprint of an answer.
std::string isFileOfInterestFingerprint(const IsFileOfInterestResult& r);

// "[(path,status),...]" in the map's order.
std::string showFilesOfInterest(const FilesOfInterest& files);

// Registers fresh globals (per registration, so two IDE states never share
// them) and the IsFileOfInterest rule.
vesk::graph::Rules ofInterestRules(vesk::plugin::Recorder<Log> recorder);

// Replaces the whole map; marks nothing dirty.
Types::Result<void> setFilesOfInterest(Shake::IdeState& ide, FilesOfInterest files);
Types::Result<FilesOfInterest> getFilesOfInterest(const Shake::IdeState& ide);
// From inside the graph, without recording a dependency; throws without the
// global.
FilesOfInterest getFilesOfInterestUntracked(const vesk::graph::Action& a);

// Marks the file's IsFileOfInterest key dirty and logs the new map, unless
// its status stays the same. No restart.
Types::Result<void> addFileOfInterest(Shake::IdeState& ide, const lsp::NormalizedFilePath& f,
                                      FileOfInterestStatus status);
// Always marks the key dirty and logs the map. No restart.
Types::Result<void> deleteFileOfInterest(Shake::IdeState& ide, const lsp::NormalizedFilePath& f);
Types::Result<void> scheduleGarbageCollection(Shake::IdeState& ide);

// The session action. Keys whose rules are not registered in this build
// are skipped.
void kick(vesk::graph::Action& a);

} // namespace Ruvudizaraz::ODU::Core::OfInterest
