// Publishing extended interface (`.hie`) files and scheduling them for the
// workspace index. Scheduling never touches the database: it records the
// file's MD5 in the pending map and appends a job to the index writer's
// queue; the one writer thread runs the jobs in order. A job whose file was
// scheduled again with other content does nothing, and a content already
// pending is not queued twice. While jobs run they report "Indexing"
// progress (only to a client that supports work-done progress); a cycle ends
// when nothing is pending, with "Finished indexing N files". In testing mode
// each indexed file is announced with "tessel/reference/ready".
//
// A job whose database write fails is queued again (a few times) and is not
// counted as indexed.
//
// Thread-safety: every function may be called from any thread; the jobs run
// on the writer thread and touch the writer's cells under their locks.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "Ruvudizaraz/ODU/Types/Options.hpp"
#include "ghc/HieCompact.hpp"
#include "lsp/ProtocolWindow.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

inline constexpr const char* hieWriteSource = "extended interface write/compression";
inline constexpr const char* referenceReadyMethod = "tessel/reference/ready";
// How often a file whose database write failed is tried in all.
inline constexpr int indexAttempts = 3;

// The MD5 of a file's bytes in hex, as the index stores it; none when the
// file cannot be read.
std::optional<std::string> hieFileHash(const std::filesystem::path& path);

// The report for `done` indexed and `remaining` pending files, by style.
// With nothing done or pending there is no percentage to compute: 100.
std::optional<lsp::WorkDoneProgressReport>
indexProgressReport(Types::ProgressReportingStyle style, std::int64_t done, std::int64_t remaining);

// Schedules the read `.hie` file at `hiePath` (its hash `hash`) for the
// index, unless the same content is pending already. The queue holds the
// bytes, decoded when the job runs: a writer behind the compiles would
// otherwise hold every waiting module's AST.
void indexHieFile(Shake::ShakeExtras& extras, const GHC::ModSummary& summary,
                  const lsp::NormalizedFilePath& source, const std::string& hash,
                  std::shared_ptr<const ghc::CompactHie> hie);

// Whether the index holds `hieFile` with this hash for `source`, and no
// write of the file is queued.
bool indexedAlready(Shake::ShakeExtras& extras, const lsp::NormalizedFilePath& source,
                    const std::filesystem::path& hieFile, const std::string& hash);

// Hashes the published `.hie` file of the summary's location and schedules
// it; the file is read with the IDE's name cache when `hie` is null.
// Failures are diagnostics of "extended interface write/compression".
std::vector<Types::FileDiagnostic>
indexPublishedHieFile(Shake::ShakeExtras& extras, const ghc::DynFlags& settings,
                      const GHC::ModSummary& summary, const lsp::NormalizedFilePath& source,
                      std::shared_ptr<const ghc::CompactHie> hie);

// Publishes the compile step's `.hie` bytes at the summary's `.hie` path
// atomically, then hashes and schedules it as above.
std::vector<Types::FileDiagnostic>
writeAndIndexHieFile(Shake::ShakeExtras& extras, const ghc::DynFlags& settings,
                     const GHC::ModSummary& summary, const lsp::NormalizedFilePath& source,
                     const std::filesystem::path& builtHie,
                     std::shared_ptr<const ghc::CompactHie> hie = nullptr);

// The number of files still waiting for the index. An answer read from the
// index meanwhile may miss their places: with some waiting, the indexing
// progress says that the answer named by `what` is partial.
std::size_t reportPartialIndex(Shake::ShakeExtras& extras, const std::string& what);

// Sends "tessel/reference/ready" for the file in testing mode with a client.
void sendReferenceReady(const Shake::ShakeExtras& extras, const lsp::NormalizedFilePath& source);

} // namespace Ruvudizaraz::ODU::Core::Compile
