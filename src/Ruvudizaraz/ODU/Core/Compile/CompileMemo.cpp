// Reuse of a finished compile; see CompileMemo.hpp.
#include "Ruvudizaraz/ODU/Core/Compile/CompileMemo.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/Core/FileUtils.hpp"
#include "ghc/IfaceBinary.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace Ruvudizaraz::ODU::Core::Compile {
namespace fs = std::filesystem;

namespace {

constexpr int kMemoVersion = 2;
// Stands for the editor copy's path in remembered output: each compile
// makes its copy in a scratch directory of its own.
constexpr std::string_view kCopyPlaceholder = "\x01tessel-editor-copy\x01";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string lengthPrefixed(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += std::to_string(p.size());
    out += ':';
    out += p;
  }
  return out;
}

// Unit (as interfaces name it) -> the state of its registration file. None
// when a unit cannot be found: then nothing can vouch for it.
using PackageStamps = std::map<std::string, std::string>;

std::optional<std::string> registrationStamp(const ghc::UnitState& units, const std::string& id) {
  const ghc::UnitInfo* info = units.lookupUnitAsNamed(id);
  // Debian, for one, names a registration by name and version, not by id.
  if (!info || info->registration.empty()) return std::nullopt;
  const fs::path& file = info->registration;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_size) + ":" + info->abi;
}

std::optional<PackageStamps> packageStamps(const ghc::UnitState* units,
                                           const std::vector<std::string>& ids) {
  PackageStamps out;
  for (const auto& id : ids) {
    if (!units) return std::nullopt;
    auto stamp = registrationStamp(*units, id);
    if (!stamp) return std::nullopt;
    out[id] = *stamp;
  }
  return out;
}

// Every unit of the session -> its registration's state ("" for a unit
// without a registration file): a failure may stem from any of them (a
// module not found, an ambiguous one).
std::optional<PackageStamps> allPackageStamps(const ghc::UnitState* units) {
  if (!units) return std::nullopt;
  PackageStamps out;
  for (const ghc::UnitInfo* u : units->units())
    out[u->id] = registrationStamp(*units, u->id).value_or("");
  return out;
}

// What a failed compile rested on besides its text and command line.
struct FailedRecord {
  std::string sourceHash, settingsHash;
  // Home module -> ABI hash of its interface, "" when there is none.
  std::map<std::string, std::string> homes;
  int exitCode = 1;
};

fs::path homeInterfacePath(const ghc::DynFlags& settings, const std::string& module, bool boot) {
  fs::path hi =
      ghc::mkHomeModLocation(settings, module, ghc::moduleNameSlashes(module) += ".hs").hiFile;
  if (boot) hi += "-boot";
  return hi;
}

// The home interfaces a failed compile's imports reach: each import's and
// each of the home modules that interface depends on.
std::optional<std::map<std::string, std::string>>
homeStates(const ghc::DynFlags& settings, const CompileInputs& inputs, ghc::NameCache& names) {
  if (!settings.hiDir) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& m : inputs.imports) {
    const bool boot = std::find(inputs.bootImports.begin(), inputs.bootImports.end(), m) !=
                      inputs.bootImports.end();
    const std::string key = boot ? m + " {-# SOURCE #-}" : m;
    auto iface = ghc::readModIface(homeInterfacePath(settings, m, boot).string(), names);
    out[key] = iface ? iface.value().mi_mod_hash.text() : "";
    if (!iface) continue;
    for (const auto& dep : iface.value().mi_deps.dep_mods) {
      const std::string& name = dep.moduleName.moduleNameFS.str();
      const std::string depKey = dep.isBoot ? name + " {-# SOURCE #-}" : name;
      if (out.count(depKey)) continue;
      out[depKey] = interfaceAbiHash(homeInterfacePath(settings, name, dep.isBoot)).value_or("");
    }
  }
  return out;
}

struct Memo {
  std::optional<RecompilationRecord> record; // of a compile that succeeded
  std::optional<FailedRecord> failed;        // of one that failed
  PackageStamps packages;
  std::string hie;
  std::optional<std::string> dynObject;
  std::string stdoutBytes, stderrBytes;
};

std::optional<Memo> readMemo(const fs::path& file) {
  auto text = readFileBytes(file);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("version", 0) != kMemoVersion)
    return std::nullopt;
  try {
    Memo m;
    m.packages = j.at("packages").get<PackageStamps>();
    m.stdoutBytes = j.at("stdout").get<std::string>();
    m.stderrBytes = j.at("stderr").get<std::string>();
    if (j.contains("failed")) {
      const auto& f = j.at("failed");
      m.failed = FailedRecord{
          f.at("source").get<std::string>(), f.at("settings").get<std::string>(),
          f.at("homes").get<std::map<std::string, std::string>>(), f.at("exit").get<int>()};
      return m;
    }
    m.record = decodeRecord(j.at("record").get<std::string>());
    if (!m.record) return std::nullopt;
    m.hie = j.at("hie").get<std::string>();
    if (!j.at("dynObject").is_null()) m.dynObject = j.at("dynObject").get<std::string>();
    return m;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

} // namespace

CompileInputs compileInputs(const std::string& ghc, const std::vector<std::string>& arguments,
                            const std::string& text, bool objectCode,
                            std::vector<std::string> imports) {
  std::vector<std::string> parts{ghc, objectCode ? "object" : "no-code"};
  for (const auto& a : arguments)
    if (a != "-fforce-recomp") parts.push_back(a); // asks for a run, changes no output
  return {md5Hex(text), md5Hex(lengthPrefixed(parts)), objectCode, std::move(imports), {}, false};
}

namespace {

// GHC's header of package version macros, which it writes afresh on every
// run as `<temporary folder>/ghc<pid>_<n>/ghc_<m>.h` (on a worker, under
// the worker's own temporary folder): "# 1 \"...\" 1" naming such a file.
bool runLocalHeaderMarker(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (!line.starts_with("# 1 \"") || !line.ends_with(".h\" 1")) return false;
  std::string_view path = line.substr(5, line.size() - 5 - 3);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view file = path.substr(slash + 1), dir = path.substr(0, slash);
  std::string_view dirName = dir.substr(dir.rfind('/') + 1);
  if (!file.starts_with("ghc_") || !digits(file.substr(4, file.size() - 4 - 2))) return false;
  auto under = dirName.find('_');
  return dirName.starts_with("ghc") && under != std::string_view::npos &&
         digits(dirName.substr(3, under - 3)) && digits(dirName.substr(under + 1));
}

// The preprocessed text less the line markers of that header (the packages
// themselves are checked apart).
std::string withoutRunLocalMarkers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (!runLocalHeaderMarker(std::string_view(text).substr(start, end - start)))
      out.append(text, start, end - start);
    start = end;
  }
  return out;
}

} // namespace

std::optional<std::string> memoText(const std::string& text, const ghc::DynFlags& settings,
                                    const std::string* preprocessed) {
  // A -F preprocessor runs whatever it likes and may read what it likes.
  if (text.find("OPTIONS") != std::string::npos && text.find("-F") != std::string::npos)
    return std::nullopt;
  if (std::any_of(settings.preprocessorFlags.begin(), settings.preprocessorFlags.end(),
                  [](const std::string& f) {
                    return f == "-F" || f.starts_with("-pgmF") || f.starts_with("-optF");
                  }))
    return std::nullopt;
  // Crude on purpose: a false "yes" only costs the preprocessed text in the
  // key. Without CPP, -D, -U and -I reach nothing (cabal passes them to
  // every module).
  bool cpp = settings.extensionOn("CPP") || text.find("CPP") != std::string::npos ||
             text.find("#include") != std::string::npos;
  if (!cpp) return text;
  // GHC records no file the C preprocessor read, but what it made of them
  // is in its output: a header edit that matters changes the key.
  if (!preprocessed) return std::nullopt;
  return text + '\0' + withoutRunLocalMarkers(*preprocessed);
}

fs::path memoPath(const fs::path& hiFile) {
  fs::path p = hiFile;
  p += ".compile";
  return p;
}

fs::path failedMemoPath(const fs::path& hiFile) {
  fs::path p = hiFile;
  p += ".compile-failed";
  return p;
}

namespace {

ghc::ProcessResult replayedRun(Memo& memo, int exitCode, const std::optional<fs::path>& copyPath) {
  ghc::ProcessResult run;
  run.termination = ghc::termination::Exited{exitCode};
  run.stdoutBytes = std::move(memo.stdoutBytes);
  run.stderrBytes = std::move(memo.stderrBytes);
  std::string copy = copyPath ? copyPath->string() : std::string();
  replaceAll(run.stdoutBytes, kCopyPlaceholder, copy);
  replaceAll(run.stderrBytes, kCopyPlaceholder, copy);
  return run;
}

std::variant<ReusedCompile, std::string> reusableFailure(Memo& memo, const ghc::DynFlags& settings,
                                                         const CompileInputs& inputs,
                                                         const ghc::UnitState* units,
                                                         ghc::NameCache& names,
                                                         const std::optional<fs::path>& copyPath) {
  const FailedRecord& f = *memo.failed;
  if (f.sourceHash != inputs.sourceHash) return "the source changed since it failed";
  if (f.settingsHash != inputs.settingsHash) return "the settings changed since it failed";
  if (homeStates(settings, inputs, names) != f.homes)
    return "a home interface its imports reach changed since it failed";
  if (allPackageStamps(units) != memo.packages)
    return "the session's packages changed since it failed";
  return ReusedCompile{replayedRun(memo, f.exitCode, copyPath), std::nullopt, std::nullopt};
}

// The output GHC wrote, the editor copy's scratch path put out of the way.
void putOutput(nlohmann::json& j, const ghc::ProcessResult& run,
               const std::optional<fs::path>& copyPath) {
  std::string out = run.stdoutBytes;
  std::string err = run.stderrBytes;
  if (copyPath) {
    replaceAll(out, copyPath->string(), kCopyPlaceholder);
    replaceAll(err, copyPath->string(), kCopyPlaceholder);
  }
  j["stdout"] = out;
  j["stderr"] = err;
}

std::optional<std::string> writeMemo(const fs::path& file, const nlohmann::json& j) {
  try {
    // GHC writes UTF-8; anything else is not replayed faithfully, so not kept.
    std::string text = j.dump();
    writeFileAtomicallyThen(file,
                            [&](const fs::path& temp) {
                              std::ofstream o(temp, std::ios::binary);
                              o << text;
                              if (!o.flush())
                                throw std::runtime_error("cannot write " + temp.string());
                            },
                            {});
  } catch (const std::exception& e) {
    // Without a memo the next compile simply runs.
    return std::string("the memo cannot be written: ") + e.what();
  }
  return std::nullopt;
}

} // namespace

std::variant<ReusedCompile, std::string>
reusableCompile(const ghc::ModLocation& target, const ghc::DynFlags& settings,
                const CompileInputs& inputs, const ghc::UnitState* units, ghc::NameCache& names,
                const std::optional<fs::path>& copyPath) {
  // The failure of this very text and command line decides; any other text
  // is the finished compile's to answer for.
  if (auto failed = readMemo(failedMemoPath(target.hiFile));
      failed && failed->failed && failed->failed->sourceHash == inputs.sourceHash &&
      failed->failed->settingsHash == inputs.settingsHash)
    return reusableFailure(*failed, settings, inputs, units, names, copyPath);
  auto memo = readMemo(memoPath(target.hiFile));
  if (!memo || !memo->record)
    return "no memo of an earlier compile (" + memoPath(target.hiFile).string() + ")";
  auto published = ghc::readModIface(target.hiFile.string(), names);
  if (!published) return "the published interface cannot be read";
  RecordCheckInputs now;
  now.sourceHash = inputs.sourceHash;
  now.flagsHash = inputs.settingsHash;
  now.ifaceOnDisk = published.value().mi_mod_hash.text();
  now.imports = inputs.imports;
  now.interfaceHash = [&](const std::string& m) -> std::optional<std::string> {
    if (!settings.hiDir) return std::nullopt;
    fs::path hi = ghc::mkHomeModLocation(settings, m, ghc::moduleNameSlashes(m) += ".hs").hiFile;
    if (std::find(inputs.bootImports.begin(), inputs.bootImports.end(), m) !=
        inputs.bootImports.end())
      hi += "-boot";
    return interfaceAbiHash(hi);
  };
  now.needsObject = inputs.objectCode;
  if (inputs.objectCode) now.ownObjectHash = fileMd5Hex(target.objFile);
  if (auto why = checkRecord(*memo->record, now); !upToDate(why)) return recompileReasonText(why);
  // The rest of what was published must be what that compile wrote; the
  // extended interface is read once, for this and for the result.
  auto hie = ghc::readFileBytes(target.hieFile.string());
  if (!hie || md5Hex(std::string_view(reinterpret_cast<const char*>(hie.value().data()),
                                      hie.value().size())) != memo->hie)
    return "the published extended interface is not the remembered compile's";
  if (inputs.objectCode && fileMd5Hex(target.dynObjFile) != memo->dynObject)
    return "the published object code is not the remembered compile's";
  std::vector<std::string> ids;
  for (const auto& [id, _] : memo->packages)
    ids.push_back(id);
  if (packageStamps(units, ids) != memo->packages)
    return "a package it used is registered anew or is gone";

  return ReusedCompile{replayedRun(*memo, 0, copyPath), std::move(published).value(),
                       std::move(hie).value()};
}

std::variant<PreparedMemo, std::string>
prepareCompileMemo(const ghc::ModLocation& target, const CompileInputs& inputs,
                   const ghc::UnitState* units, const ghc::ModIface& iface,
                   const ghc::ProcessResult& run, const std::optional<fs::path>& copyPath) {
  if (iface.mi_used_th) return "it ran Template Haskell";
  if (!run.exitedWith(0)) return "GHC failed";
  if (run.outputTruncated) return "GHC's output was cut short";
  std::optional<std::string> own;
  std::optional<std::string> dyn;
  if (inputs.objectCode) {
    own = fileMd5Hex(target.objFile);
    dyn = fileMd5Hex(target.dynObjFile);
    if (!own || !dyn) return "no object code was published";
  }
  std::vector<std::string> ids;
  for (const auto& u : iface.mi_usages)
    if (const auto* p = std::get_if<ghc::UsagePackageModule>(&u))
      ids.push_back(p->usg_mod.moduleUnit.unitId.unitIdFS.str());
  auto packages = packageStamps(units, ids);
  if (!packages) return "a package it used has no registration file";
  RecompilationRecord record = makeRecord(inputs.sourceHash, inputs.settingsHash, iface, {}, own);
  nlohmann::json j;
  j["version"] = kMemoVersion;
  j["record"] = encodeRecord(record);
  j["packages"] = *packages;
  j["dynObject"] = dyn ? nlohmann::json(*dyn) : nlohmann::json();
  putOutput(j, run, copyPath);
  return PreparedMemo{memoPath(target.hiFile), j.dump()};
}

std::optional<std::string> writePreparedMemo(const PreparedMemo& memo, const std::string& hieMd5) {
  nlohmann::json j = nlohmann::json::parse(memo.json);
  j["hie"] = hieMd5;
  return writeMemo(memo.file, j);
}

std::optional<std::string> rememberCompile(const ghc::ModLocation& target,
                                           const CompileInputs& inputs, const ghc::UnitState* units,
                                           const ghc::ModIface& iface,
                                           const std::optional<std::string>& hie,
                                           const ghc::ProcessResult& run,
                                           const std::optional<fs::path>& copyPath) {
  auto memo = prepareCompileMemo(target, inputs, units, iface, run, copyPath);
  if (auto* why = std::get_if<std::string>(&memo)) return *why;
  if (!hie) return "no extended interface was published";
  return writePreparedMemo(std::get<PreparedMemo>(memo), *hie);
}

std::optional<std::string> rememberFailedCompile(const ghc::ModLocation& target,
                                                 const ghc::DynFlags& settings,
                                                 const CompileInputs& inputs,
                                                 const ghc::UnitState* units, ghc::NameCache& names,
                                                 const ghc::ProcessResult& run,
                                                 const std::optional<fs::path>& copyPath) {
  if (inputs.runsSplices) return "it may have run Template Haskell";
  const auto* exited = std::get_if<ghc::termination::Exited>(&run.termination);
  if (!exited || exited->code == 0) return "GHC did not fail with a status";
  if (run.outputTruncated) return "GHC's output was cut short";
  auto homes = homeStates(settings, inputs, names);
  if (!homes) return "the session has no interface directory";
  auto packages = allPackageStamps(units);
  if (!packages) return "the session has no packages";
  nlohmann::json j;
  j["version"] = kMemoVersion;
  j["failed"] = {{"source", inputs.sourceHash},
                 {"settings", inputs.settingsHash},
                 {"homes", *homes},
                 {"exit", exited->code}};
  j["packages"] = *packages;
  putOutput(j, run, copyPath);
  return writeMemo(failedMemoPath(target.hiFile), j);
}

} // namespace Ruvudizaraz::ODU::Core::Compile
