// A small project driven the way the interface rules drive it, for the
// compile-pipeline tests: sources copied into a scratch tree, one-shot
// compiles of the installed GHC into a private scratch directory, outputs
// published into the cache directories atomically, a recompilation record
// beside each interface, and a count of the compiles that ran.
#pragma once

#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "ghc/IfaceBinary.hpp"

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile::recomp_test {

namespace fs = std::filesystem;
using GHC::test::readFile;
using GHC::test::ScratchDir;
using GHC::test::writeFile;

inline fs::path recompFixture(const std::string& name) {
  return fs::path(TESSEL_SOURCE_DIR) / "test/data/iface/recomp" / name;
}

// Not synchronised: one test thread.
class Project {
public:
  // Needs an installed GHC, since the probe is dereferenced at once to parse the flags. The cache
  // directories all lie below the root, so projects with different roots do not share outputs.
  explicit Project(const fs::path& root) : root_(root) {
    probe_ = GHC::test::installedGhc();
    flags_ = ghc::DynFlags::parse({"-dynamic", "-haddock", "-fwrite-interface", "-fwrite-ide-info"},
                                  *probe_);
    flags_.hiDir = (root_ / "cache/hi").string();
    flags_.objectDir = (root_ / "cache/o").string();
    flags_.hieDir = (root_ / "cache/hie").string();
    // One-shot GHC finds home interfaces on the import path.
    flags_.setImportPaths({*flags_.hiDir});
  }

  fs::path source(const std::string& module) const { return root_ / "src" / (module + ".hs"); }
  // Works on a copy, so that later edits leave the fixture itself unchanged.
  void addFixture(const std::string& module) {
    writeFile(source(module), readFile(recompFixture(module + ".hs")));
  }
  // Replaces the first occurrence only. When the text is not found, the assertion leaves just this
  // method, with the file as it was, and the calling test goes on.
  void edit(const std::string& module, const std::string& from, const std::string& to) {
    std::string text = readFile(source(module));
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    writeFile(source(module), text);
  }

  // Reads the source anew on each call, so a summary taken before an edit still lists the old
  // imports.
  GHC::ModSummary summary(const std::string& module) {
    GHC::ModSummary s;
    s.ms_mod.moduleName = ghc::ModuleName{names.intern(module)};
    s.ms_mod.moduleUnit.unitId = ghc::UnitId{names.intern("main")};
    s.ms_location = ghc::mkHomeModLocation(flags_, module, source(module));
    s.ms_hspp_file = source(module).string();
    s.ms_hspp_opts = flags_;
    // Finds imports by line, not by parsing: "import qualified Data.Map as M" yields "Data.Map" as
    // the second group. The keyword has to begin the line, so an indented import is missed.
    static const std::regex importLine(R"(^import\s+(qualified\s+)?([A-Z][\w.]*))");
    std::string text = readFile(source(module));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, importLine)) {
        GHC::ImportOf imp;
        imp.name.unLoc = ghc::ModuleName{names.intern(m[2].str())};
        s.ms_textual_imps.push_back(imp);
      }
    }
    return s;
  }

  // An interface that cannot be read, for instance because the module was not built yet, gives no
  // hash.
  std::optional<std::string> interfaceHash(const std::string& module) {
    auto iface = ghc::readModIface((root_ / "cache/hi" / (module + ".hi")).string(), names);
    if (!iface) return std::nullopt;
    return iface.value().mi_mod_hash.text();
  }
  std::optional<std::string> objectHash(const std::string& module) {
    return fileMd5Hex(root_ / "cache/o" / (module + ".o"));
  }

  // The compile step: a one-shot compile into scratch, then publication of
  // the outputs at the summary's locations.
  std::optional<CompileResult> compileAndPublish(const GHC::ModSummary& s,
                                                 std::optional<LinkableType> linkable,
                                                 const std::vector<std::string>& extra) {
    ScratchDir scratch;
    GHC::Compat::HscEnv env;
    env.hsc_ghc = probe_;
    env.hsc_dflags = s.ms_hspp_opts;
    // Without a linkable GHC only checks the module and writes its interface; with one it also has
    // to produce the object that is published below.
    env.hsc_dflags.generalFlags.push_back(linkable ? "-fobject-code" : "-fno-code");
    const std::string m = ms_mod_name(s).moduleNameFS.str();
    // Read before GHC runs, as the compile step does.
    const std::string given = readFile(source(m));
    // Outputs go to scratch first. A failed run returns before anything is published, so the cache
    // keeps the files of the last good compile.
    env.hsc_hooks.extraArgs = {"-ohi",    (scratch / (m + ".hi")).string(),
                               "-o",      (scratch / (m + ".o")).string(),
                               "-hiedir", scratch.path().string()};
    for (const auto& f : extra)
      env.hsc_hooks.extraArgs.push_back(f);
    ghc::GhcRun run = GHC::Compat::compileOneShot(env, source(m));
    // EXPECT only notes the failure, with GHC's output, and carries on, hence the separate return
    // below.
    EXPECT_TRUE(run.succeeded()) << run.process.stderrBytes << run.process.stdoutBytes;
    if (!run.succeeded()) return std::nullopt;
    // Fills the temporary file that the atomic writer hands over, so a reader of the target does
    // not see a half-copied output. Overwriting is allowed because that temporary may already
    // exist.
    auto publish = [&](const fs::path& from, const fs::path& to) {
      writeFileAtomicallyThen(to,
                              [&](const fs::path& temp) {
                                fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
                              },
                              {});
    };
    CompileResult r;
    r.sourceHash = md5Hex(given);
    publish(scratch / (m + ".hi"), s.ms_location.hiFile);
    publish(scratch / (m + ".hie"), s.ms_location.hieFile);
    r.hiFile = s.ms_location.hiFile;
    r.hieFile = s.ms_location.hieFile;
    // Without a linkable no object is published, and one from an earlier compile stays in the
    // cache.
    if (linkable) {
      publish(scratch / (m + ".o"), s.ms_location.objFile);
      r.objectFile = s.ms_location.objFile;
    }
    // Reads the published copy, not the one in scratch, so the result is what later builds will
    // find on disk.
    auto iface = ghc::readModIface(s.ms_location.hiFile.string(), names);
    EXPECT_TRUE(iface);
    if (!iface) return std::nullopt;
    r.iface = std::make_shared<const ghc::ModIface>(std::move(iface).value());
    return r;
  }

  // The compile with its record, as the interface rules make it.
  std::pair<std::vector<Types::FileDiagnostic>, std::optional<HiFileResult>>
  compile(const GHC::ModSummary& s, std::optional<LinkableType> linkable,
          const RecompileRequired& reason) {
    // Counted before GHC runs, so a failed compile counts too, and its reason is kept with it.
    ++compiles;
    const std::string m = ms_mod_name(s).moduleNameFS.str();
    reasons[m].push_back(recompileReasonText(reason));
    std::string text = readFile(source(m));
    auto compiled = compileAndPublish(s, linkable, recompileFlags(reason));
    if (!compiled) return {};
    std::optional<std::string> own;
    // Taken after publication, because it hashes the object at its final place.
    if (linkable) own = fileMd5Hex(s.ms_location.objFile);
    const auto& ptr = compiled->iface;
    // Written last, when the outputs it describes are in place. The hashes of the dependencies'
    // objects are looked up now, so those modules should have been built before this one.
    writeRecord(s.ms_location.hiFile,
                makeRecord(
                    md5Hex(text), flagsHash(s.ms_hspp_opts), *ptr,
                    [&](const std::string& d) { return objectHash(d); }, own));
    std::optional<std::pair<CoreFile, std::string>> core;
    // The object file stands in for the core file. Its fingerprint is computed just as
    // get_linkable_hashes in build does, so the two can be compared.
    if (linkable)
      core = std::pair{
          CoreFile{ptr->mi_mod_hash, s.ms_location.objFile},
          GHC::fingerprintToBS(GHC::fingerprintFromByteString(readFile(s.ms_location.objFile)))};
    // The module details are a ready null pointer, so tests must not use them. If the result holds
    // the other alternative, the std::get below throws.
    auto r = mkHiFileResult(std::make_shared<const GHC::ModSummary>(s), ptr, ptr->mi_mod_hash,
                            Lazy<std::shared_ptr<const ghc::ModDetails>>::ready(nullptr), {},
                            std::move(core));
    return {{}, std::get<HiFileResult>(std::move(r))};
  }

  // The interface from disk, recompiled when the record says so.
  std::optional<HiFileResult> build(const std::string& module, bool needsObject = false) {
    GHC::ModSummary s = summary(module);
    RecompilationInfo info;
    info.get_interface_hash = [this](const std::string& m) { return interfaceHash(m); };
    info.get_linkable_hashes = [this](const std::vector<std::string>& ms) {
      // One entry per requested module, in the same order, with an empty one where no object
      // exists, so the caller can match them by index.
      std::vector<std::optional<std::string>> out;
      for (const auto& m : ms) {
        auto obj = root_ / "cache/o" / (m + ".o");
        out.push_back(fs::exists(obj) ? std::optional(GHC::fingerprintToBS(
                                            GHC::fingerprintFromByteString(readFile(obj))))
                                      : std::nullopt);
      }
      return out;
    };
    // Holds the local summary by reference, so `info` must not be used after this method returns.
    info.regenerate = [&](std::optional<LinkableType> l, const RecompileRequired& why) {
      return compile(s, l, why);
    };
    std::optional<LinkableType> linkable;
    if (needsObject) linkable = LinkableType::ObjectLinkable;
    auto [ds, r] = loadInterface(names, s, linkable, readFile(source(module)), info);
    EXPECT_TRUE(ds.empty());
    return r;
  }

  const fs::path& root() const { return root_; }
  const std::shared_ptr<const ghc::GhcProbe>& probe() const { return probe_; }
  const ghc::DynFlags& flags() const { return flags_; }

  // One cache serves both the summaries and the interfaces read back, so their names are interned
  // in the same place.
  ghc::NameCache names;
  int compiles = 0;
  // For each module, the reasons for its compiles, oldest first.
  std::map<std::string, std::vector<std::string>> reasons;

private:
  fs::path root_;
  std::shared_ptr<const ghc::GhcProbe> probe_;
  ghc::DynFlags flags_;
};

} // namespace Ruvudizaraz::ODU::Core::Compile::recomp_test
