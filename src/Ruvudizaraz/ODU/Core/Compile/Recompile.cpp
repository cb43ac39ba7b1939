// The recompilation record, its check and the interface-from-disk step.
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Publish.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Summary.hpp"
#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/HieRead.hpp"
#include "ghc/IfaceBinary.hpp"
#include "pretty/Show.hpp"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace {

// Decides whether a module's stored interface can be reused, by comparing a small JSON record kept
// beside it with hashes taken now. loadInterface gets the interface from memory or disk, gathers
// the present hashes and passes them with the record to checkRecord; it then builds a result from
// that interface or hands the reason to the caller's regenerate hook. makeRecord and writeRecord
// produce what a later readRecord reads back. Hashes are compared as plain strings, so both sides
// must come from the same hash function in the same hex form. A record carrying another version
// number counts as no record.
constexpr int kRecordVersion = 1;

std::string hexOf(const ghc::Fingerprint& f) {
  return f.text();
}

} // namespace

std::filesystem::path recordPath(const std::filesystem::path& hiFile) {
  // The suffix goes after the whole name and replaces no extension, so "A.hi" gives "A.hi.tessel".
  return hiFile.string() + ".tessel";
}

std::string encodeRecord(const RecompilationRecord& r) {
  nlohmann::json j;
  j["version"] = kRecordVersion;
  j["source"] = r.sourceHash;
  j["flags"] = r.flagsHash;
  j["iface"] = r.ifaceHash;
  j["dependencies"] = r.dependencies;
  j["runtimeDependencies"] = r.runtimeDependencies;
  // A missing object is written as an explicit null: decodeRecord looks the key up with at(),
  // which rejects the whole record when the key is absent.
  j["object"] = r.objectHash ? nlohmann::json(*r.objectHash) : nlohmann::json();
  j["files"] = r.files;
  // The JSON object keeps its keys sorted, so equal records give equal text. writeRecord's
  // comparison by bytes depends on this.
  return j.dump(1);
}

std::optional<RecompilationRecord> decodeRecord(const std::string& text) {
  // With exceptions off, malformed text comes back as a discarded value, tested on the next line.
  auto j = nlohmann::json::parse(text, nullptr, false);
  // The object test has to come before value(), which throws on anything but an object. A record
  // without a version reads as 0 and is refused.
  if (j.is_discarded() || !j.is_object() || j.value("version", 0) != kRecordVersion)
    return std::nullopt;
  // A key that is missing or of the wrong type throws, and the whole record is dropped: a
  // half-filled one would be compared as if it were complete.
  try {
    RecompilationRecord r;
    r.sourceHash = j.at("source").get<std::string>();
    r.flagsHash = j.at("flags").get<std::string>();
    r.ifaceHash = j.at("iface").get<std::string>();
    r.dependencies = j.at("dependencies").get<std::map<std::string, std::string>>();
    r.runtimeDependencies = j.at("runtimeDependencies").get<std::map<std::string, std::string>>();
    if (!j.at("object").is_null()) r.objectHash = j.at("object").get<std::string>();
    r.files = j.at("files").get<std::map<std::string, std::string>>();
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<RecompilationRecord> readRecord(const std::filesystem::path& hiFile) {
  auto bytes = readFileBytes(recordPath(hiFile));
  // An unreadable file and an undecodable one give the same answer, which checkRecord turns into
  // MustCompile.
  if (!bytes) return std::nullopt;
  return decodeRecord(*bytes);
}

void writeRecord(const std::filesystem::path& hiFile, const RecompilationRecord& r) {
  std::string text = encodeRecord(r);
  // A warm start loads every module and would write each record again.
  if (readFileBytes(recordPath(hiFile)) == text) return;
  writeFileAtomicallyThen(recordPath(hiFile),
                          [&](const std::filesystem::path& temp) {
                            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
                            out << text;
                            // Closed before the test because buffered bytes may reach the disk
                            // only here; a full disk would otherwise go unnoticed.
                            out.close();
                            if (!out) throw std::runtime_error("cannot write " + temp.string());
                          },
                          {});
}

std::string recompileReasonText(const RecompileRequired& r) {
  if (std::holds_alternative<UpToDate>(r)) return "UpToDate";
  if (std::holds_alternative<MustCompile>(r)) return "MustCompile";
  return std::get<RecompBecause>(r).reason;
}

bool upToDate(const RecompileRequired& r) {
  return std::holds_alternative<UpToDate>(r);
}

std::vector<std::string> recompileFlags(const RecompileRequired& r) {
  if (upToDate(r)) return {};
  return {"-fforce-recomp"};
}

std::string md5Hex(std::string_view bytes) {
  return hexOf(GHC::fingerprintFromByteString(bytes));
}

std::optional<std::string> fileMd5Hex(const std::filesystem::path& path) {
  auto bytes = readFileBytes(path);
  if (!bytes) return std::nullopt;
  return md5Hex(*bytes);
}

std::optional<std::string> interfaceAbiHash(const std::filesystem::path& hiFile) {
  auto hash = ghc::readIfaceAbiHash(hiFile.string());
  if (!hash) return std::nullopt;
  return hexOf(hash.value());
}

std::optional<std::string> fingerprintBytesHex(const std::string& bytes) {
  // The two copies below read exactly 8 + 8 bytes, so any other length has to be turned away
  // first.
  if (bytes.size() != 16) return std::nullopt;
  ghc::Fingerprint f;
  std::memcpy(&f.hi, bytes.data(), 8);
  std::memcpy(&f.lo, bytes.data() + 8, 8);
  return f.text();
}

std::string flagsHash(const ghc::DynFlags& flags) {
  // The fields are cleared on a copy; the caller's settings keep their directories.
  ghc::DynFlags f = flags;
  f.hiDir.reset();
  f.hieDir.reset();
  f.objectDir.reset();
  f.tmpDir.reset();
  f.stubDir.reset();
  f.dumpDir.reset();
  // Where home interfaces are found is the cache directory, which follows
  // the settings' own hash; the dependencies' hashes cover their content.
  f.importPaths.clear();
  return f.fingerprint();
}

RecompileRequired checkRecord(const std::optional<RecompilationRecord>& record,
                              const RecordCheckInputs& now) {
  if (!record) return MustCompile{};
  if (!now.ifaceOnDisk) return RecompBecause{"interface file missing"};
  // Comes before the source and flags checks: the record describes one particular interface, and
  // says nothing about another one found at the same path.
  if (*now.ifaceOnDisk != record->ifaceHash)
    return RecompBecause{"interface file does not match its recompilation record"};
  if (now.sourceHash != record->sourceHash) return RecompBecause{"Source file changed"};
  if (now.flagsHash != record->flagsHash) return RecompBecause{"Flags changed"};
  // The map is walked in path order, so when several files changed the first path in that order is
  // the one named.
  for (const auto& [path, hash] : record->files) {
    auto current = now.fileHash ? now.fileHash(path) : fileMd5Hex(path);
    if (!current || *current != hash) return RecompBecause{"File " + path + " changed"};
  }
  for (const auto& [module, hash] : record->dependencies) {
    // Without the hook every lookup is empty, so a record with at least one dependency leads to a
    // recompile.
    auto current = now.interfaceHash ? now.interfaceHash(module) : std::nullopt;
    if (!current) return RecompBecause{"dependency " + module + " has no interface"};
    if (*current != hash) return RecompBecause{"dependency " + module + " changed"};
  }
  // Catches an import that now resolves to a home module though the recorded compile did not use
  // one of that name. Names without an interface hash are passed over as not being home modules.
  for (const auto& module : now.imports) {
    if (record->dependencies.count(module)) continue;
    if (now.interfaceHash && now.interfaceHash(module))
      return RecompBecause{"dependency " + module + " not in the recompilation record"};
  }
  // Unlike the checks above, this one gathers all mismatches before answering: with A and B stale
  // the reason ends in "A, B".
  std::vector<std::string> stale;
  for (const auto& [module, hash] : record->runtimeDependencies) {
    auto current = now.objectHash ? now.objectHash(module) : std::nullopt;
    if (!current || *current != hash) stale.push_back(module);
  }
  if (!stale.empty()) {
    std::string reason = "out of date runtime dependencies: ";
    for (std::size_t i = 0; i < stale.size(); ++i)
      reason += (i ? ", " : "") + stale[i];
    return RecompBecause{reason};
  }
  // Object code is looked at last and only on demand, so a record made without code still allows
  // reuse of the interface alone.
  if (now.needsObject) {
    if (!record->objectHash) return RecompBecause{"object code needed"};
    if (!now.ownObjectHash) return RecompBecause{"object file missing"};
    if (*now.ownObjectHash != *record->objectHash)
      return RecompBecause{"object file out of date (doesn't match its record)"};
  }
  return UpToDate{};
}

// Keyed by module name alone; should a name occur twice, the later usage wins.
std::map<std::string, std::string> homeUsages(const ghc::ModIface& iface) {
  std::map<std::string, std::string> out;
  for (const auto& u : iface.mi_usages)
    if (const auto* h = std::get_if<ghc::UsageHomeModule>(&u))
      out[h->usg_mod_name.moduleNameFS.str()] = hexOf(h->usg_mod_hash);
  return out;
}

// Takes the dependency and file hashes from the interface itself, as the compile saw them, so an
// edit made since then shows up as a change at the next check. A home module without an object
// hash is left out of the run-time dependencies but stays among the ordinary ones.
RecompilationRecord
makeRecord(const std::string& sourceHash, const std::string& flags, const ghc::ModIface& iface,
           const std::function<std::optional<std::string>(const std::string&)>& objectHash,
           std::optional<std::string> ownObjectHash) {
  RecompilationRecord r;
  r.sourceHash = sourceHash;
  r.flagsHash = flags;
  r.ifaceHash = hexOf(iface.mi_mod_hash);
  r.dependencies = homeUsages(iface);
  // Files in the compile's scratch directory are skipped: once gone, they would count as changed
  // at each later check.
  for (const auto& u : iface.mi_usages)
    if (const auto* f = std::get_if<ghc::UsageFile>(&u); f && !inCompileScratch(f->usg_file_path))
      r.files[f->usg_file_path] = hexOf(f->usg_file_hash);
  // Which home code a splice ran cannot be seen from outside the compiler:
  // every home module the compile used counts.
  if (iface.mi_used_th && objectHash)
    for (const auto& [module, _] : r.dependencies)
      if (auto h = objectHash(module)) r.runtimeDependencies[module] = *h;
  r.objectHash = std::move(ownObjectHash);
  return r;
}

namespace {

// The first 16 digits become hi and the last 16 lo: "000000000000000a000000000000000b" gives hi 10
// and lo 11. Text of another length leaves the fingerprint as constructed, while 32 characters
// that are not hex can make stoull throw.
ghc::Fingerprint fingerprintOfHex(const std::string& hex) {
  ghc::Fingerprint f;
  if (hex.size() == 32) {
    f.hi = std::stoull(hex.substr(0, 16), nullptr, 16);
    f.lo = std::stoull(hex.substr(16), nullptr, 16);
  }
  return f;
}

// Both places where loadInterface gives up reuse come through here, so each regeneration is traced
// with its reason. The hook's answer is passed on unchanged.
std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
regenerateTraced(const GHC::ModSummary& summary, std::optional<LinkableType> linkable,
                 const RecompilationInfo& info, const RecompileRequired& reason) {
  std::string text = recompileReasonText(reason);
  std::string module = GHC::ms_mod_name(summary).moduleNameFS.str();
  return Tracing::withTrace("regenerate interface", [&](const auto& setTag) {
    setTag("Module", module);
    setTag("Reason", text);
    if (Tracing::userTracingEnabled())
      Tracing::traceMarker("regenerate interface (" + pretty::showString(module) + "," +
                           pretty::showString(text) + ")");
    return info.regenerate(linkable, reason);
  });
}

} // namespace

std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
loadInterface(ghc::NameCache& names, const GHC::ModSummary& summary,
              std::optional<LinkableType> linkable, const std::string& sourceBytes,
              const RecompilationInfo& info) {
  const std::filesystem::path& hiPath = summary.ms_location.hiFile;
  // Asked for its side effect on the caller's dependencies only.
  if (!info.old_value && info.get_file_version)
    (void)info.get_file_version(Types::toNormalizedFilePathPrime(hiPath.string()));

  std::shared_ptr<const ghc::ModIface> iface;
  // The interface in memory is taken only if it belongs to the same path; after a change of output
  // directory it would describe another file. When taken, its hash stands for the one on disk and
  // the file is not read again.
  if (info.old_value && info.old_value->first.hirModIface && info.old_value->first.hirModSummary &&
      info.old_value->first.hirModSummary->ms_location.hiFile == hiPath) {
    iface = info.old_value->first.hirModIface;
  } else {
    // A failed read leaves iface null and ifaceOnDisk unset, so an unreadable interface is
    // reported as missing.
    auto read = ghc::readModIface(hiPath.string(), names);
    if (read)
      iface = std::make_shared<const ghc::ModIface>(
          shareUsages(std::move(read).value(),
                      [](const std::string& p) { return FileStore::shareFilePath(p); }));
  }

  auto record = readRecord(hiPath);
  RecordCheckInputs now;
  now.sourceHash = md5Hex(sourceBytes);
  now.flagsHash = flagsHash(summary.ms_hspp_opts);
  if (iface) now.ifaceOnDisk = hexOf(iface->mi_mod_hash);
  for (const auto& imp : summary.ms_textual_imps)
    now.imports.push_back(imp.name.unLoc.moduleNameFS.str());
  for (const auto& imp : summary.ms_srcimps)
    now.imports.push_back(imp.name.unLoc.moduleNameFS.str());
  now.interfaceHash = info.get_interface_hash;
  // One call for every run-time dependency, also when there are none.
  std::map<std::string, std::optional<std::string>> linkableHashes;
  {
    std::vector<std::string> modules;
    if (record)
      for (const auto& [m, _] : record->runtimeDependencies)
        modules.push_back(m);
    // The answers are matched to modules by position. With two modules and one answer, the second
    // gets none and is listed as stale.
    std::vector<std::optional<std::string>> hashes;
    if (info.get_linkable_hashes) hashes = info.get_linkable_hashes(modules);
    // A module without an answer counts as changed.
    for (std::size_t i = 0; i < modules.size(); ++i)
      linkableHashes[modules[i]] =
          i < hashes.size() && hashes[i] ? fingerprintBytesHex(*hashes[i]) : std::nullopt;
  }
  // Captures the local map by reference, so this closure must not outlive the call.
  now.objectHash = [&](const std::string& m) -> std::optional<std::string> {
    auto it = linkableHashes.find(m);
    return it == linkableHashes.end() ? std::nullopt : it->second;
  };
  now.needsObject = linkable.has_value();
  // The object file is read and hashed only when code is wanted.
  if (now.needsObject) now.ownObjectHash = fileMd5Hex(summary.ms_location.objFile);

  RecompileRequired decision = checkRecord(record, now);
  // The index and navigation read the .hie beside the interface: a current
  // interface whose .hie is gone or unreadable is compiled again, else
  // indexing it fails and its importers lose their session.
  if (upToDate(decision) && !ghc::readHieFileHeader(summary.ms_location.hieFile.string()))
    decision = RecompBecause{"extended interface file missing or unreadable"};
  // Past this line record and iface are both set, and with a linkable record->objectHash is too,
  // since checkRecord answers UpToDate only then. The dereferences below rely on it.
  if (!upToDate(decision)) return regenerateTraced(summary, linkable, info, decision);

  ModuleEnv<std::string> runtime;
  for (const auto& [m, hash] : record->runtimeDependencies) {
    // Starts from the interface's own module and swaps the name, so each key carries the same unit
    // as this module.
    ghc::Module mod = iface->mi_module;
    mod.moduleName = ghc::ModuleName{names.intern(m)};
    runtime[mod] = GHC::fingerprintToBS(fingerprintOfHex(hash));
  }
  std::optional<std::pair<CoreFile, std::string>> core;
  // The recorded hash can be used without hashing again, as checkRecord has just found it equal to
  // that of the object file.
  if (linkable)
    core = std::pair{CoreFile{iface->mi_mod_hash, summary.ms_location.objFile},
                     GHC::fingerprintToBS(fingerprintOfHex(*record->objectHash))};
  auto made =
      mkHiFileResult(std::make_shared<const GHC::ModSummary>(summary), iface, iface->mi_mod_hash,
                     Lazy<std::shared_ptr<const ghc::ModDetails>>::ready(nullptr),
                     std::move(runtime), std::move(core));
  if (auto* r = std::get_if<HiFileResult>(&made)) return {{}, std::move(*r)};
  // The record matched but no result could be built from the interface and object, so the module
  // is regenerated after all.
  return regenerateTraced(summary, linkable, info,
                          RecompBecause{"Core file out of date (doesn't match iface hash)"});
}

} // namespace Ruvudizaraz::ODU::Core::Compile
