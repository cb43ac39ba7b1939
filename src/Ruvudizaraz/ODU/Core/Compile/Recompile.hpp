// Our recompilation decision. GHC's own check cannot help us: each compile
// step writes into a fresh scratch directory, so GHC never sees an old
// interface of the module and always recompiles. Instead a record is kept
// beside each published interface (the `.hi` path with ".tessel" added):
// the hash of the source text compiled, the hash of the settings, the
// module's own interface hash, the interface hashes of every home module
// the compile used, the object hashes of the home modules whose code its
// Template Haskell splices could run, and the module's own object hash.
// Against the present state it answers "reuse" or "recompile because ...";
// a compile that follows passes -fforce-recomp.
//
// `loadInterface` is the interface-from-disk step built on it: it reuses the
// stored `.hi` (and object file, when code is needed) or hands over to the
// caller's regeneration with the reason, traced as "regenerate interface".
//
// Thread-safety: pure functions and plain values; the file operations may
// run from any thread (records are replaced atomically).
#pragma once

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/DriverOutcome.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// What one compile of a module rested on. Hashes are lower-case hex.
struct RecompilationRecord {
  std::string sourceHash;                                 // MD5 of the source text compiled
  std::string flagsHash;                                  // of the settings, output places left out
  std::string ifaceHash;                                  // the module's ABI hash as written
  std::map<std::string, std::string> dependencies;        // home module -> ABI hash
  std::map<std::string, std::string> runtimeDependencies; // home module -> object hash
  std::optional<std::string> objectHash;                  // own object, when code was made
  // Files the compile read besides the source (addDependentFile): path -> MD5.
  std::map<std::string, std::string> files;
  friend bool operator==(const RecompilationRecord&, const RecompilationRecord&) = default;
};

std::filesystem::path recordPath(const std::filesystem::path& hiFile);
std::string encodeRecord(const RecompilationRecord& r);
std::optional<RecompilationRecord> decodeRecord(const std::string& text);
// None when the file is missing or not a record of ours.
std::optional<RecompilationRecord> readRecord(const std::filesystem::path& hiFile);
// Replaces the record atomically; throws on failure.
void writeRecord(const std::filesystem::path& hiFile, const RecompilationRecord& r);

// The compiler library's answer kinds.
struct UpToDate {};
struct MustCompile {};
struct RecompBecause {
  std::string reason;
};
using RecompileRequired = std::variant<UpToDate, MustCompile, RecompBecause>;
// "UpToDate", "MustCompile" or the reason.
std::string recompileReasonText(const RecompileRequired& r);
bool upToDate(const RecompileRequired& r);

// What the compile step adds to its command line for the decision: nothing
// to reuse, -fforce-recomp to compile.
std::vector<std::string> recompileFlags(const RecompileRequired& r);

// Hex MD5 of bytes, and of a file (none when unreadable).
std::string md5Hex(std::string_view bytes);
std::optional<std::string> fileMd5Hex(const std::filesystem::path& path);
// The ABI hash of the interface at `hiFile`; none when it cannot be read.
std::optional<std::string> interfaceAbiHash(const std::filesystem::path& hiFile);

// The 16 fingerprint bytes (as fingerprintToBS lays them out) in hex; none
// for another length.
std::optional<std::string> fingerprintBytesHex(const std::string& bytes);

// The settings' hash without the places outputs go to (which differ per
// compile: the scratch directory), so moving outputs does not recompile.
std::string flagsHash(const ghc::DynFlags& flags);

// The present state a record is checked against.
struct RecordCheckInputs {
  std::string sourceHash;
  std::string flagsHash;
  // The ABI hash of the `.hi` now at the module's interface path.
  std::optional<std::string> ifaceOnDisk;
  // The module's direct imports; those that `interfaceHash` answers for are
  // home modules and must be in the record.
  std::vector<std::string> imports;
  std::function<std::optional<std::string>(const std::string& module)> interfaceHash;
  // The object hash of a home module now; none when it has none.
  std::function<std::optional<std::string>(const std::string& module)> objectHash;
  bool needsObject = false;
  // The hash of the module's own object file now, when it has one.
  std::optional<std::string> ownObjectHash;
  // The MD5 of a file now; none when it cannot be read. fileMd5Hex when unset.
  std::function<std::optional<std::string>(const std::string& path)> fileHash;
};

// The first reason found, in this order: no record, no interface or another
// interface than the recorded one, source changed, settings changed, a file
// the compile read changed, recorded or present dependency missing or
// changed, run-time dependency missing or changed, object code missing or
// changed. A dependency whose
// present hash cannot be had counts as changed, never as unchanged.
RecompileRequired checkRecord(const std::optional<RecompilationRecord>& record,
                              const RecordCheckInputs& now);

// The record of a compile that just wrote `iface`: the home modules the
// interface says it used (with their hashes as it recorded them), and, when
// it ran splices, their object hashes.
RecompilationRecord
makeRecord(const std::string& sourceHash, const std::string& flagsHash, const ghc::ModIface& iface,
           const std::function<std::optional<std::string>(const std::string&)>& objectHash,
           std::optional<std::string> ownObjectHash);

// The home modules an interface used, by name, with the ABI hash of each as
// the compile saw it.
std::map<std::string, std::string> homeUsages(const ghc::ModIface& iface);

// The interface-from-disk step's inputs and hooks (the caller fills them
// from its rules).
struct RecompilationInfo {
  FileVersion source_version;
  std::optional<std::pair<HiFileResult, FileVersion>> old_value;
  std::function<std::optional<FileVersion>(const lsp::NormalizedFilePath&)> get_file_version;
  // The linkable hashes of home modules by name (the 16 fingerprint bytes
  // of each object file, as `hirCoreFp` carries them); one answer per
  // module, none when it has no object.
  std::function<std::vector<std::optional<std::string>>(const std::vector<std::string>&)>
      get_linkable_hashes;
  // The present ABI hash of a home module's interface.
  std::function<std::optional<std::string>(const std::string&)> get_interface_hash;
  std::function<std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>(
      std::optional<LinkableType>, const RecompileRequired&)>
      regenerate;
};

// Reads (or takes from the old value) the interface, checks its record and
// answers the reused result, or what `regenerate` answers for the reason.
// `sourceBytes` is the text the module would be compiled from.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
loadInterface(ghc::NameCache& names, const GHC::ModSummary& summary,
              std::optional<LinkableType> linkable, const std::string& sourceBytes,
              const RecompilationInfo& info);

} // namespace Ruvudizaraz::ODU::Core::Compile
