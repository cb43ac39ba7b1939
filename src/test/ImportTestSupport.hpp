// Test support for import location and the module graph: a small project of
// fixture files read with our parser, the installed GHC's global package
// database as the package view, and the pieces the rules would read from the
// build graph (summaries, located imports, file existence) computed directly.
#pragma once

#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"
#include "Ruvudizaraz/ODU/Import/FindImports.hpp"
#include "Ruvudizaraz/ODU/Import/LocatedImports.hpp"
#include "Ruvudizaraz/ODU/Import/ModuleGraph.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Parse.hpp"
#include "ghc/Probe.hpp"
#include "ghc/Process.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Import::test {

namespace fs = std::filesystem;

inline std::shared_ptr<const ghc::GhcProbe> installedGhc() {
  auto p = ghc::probeGhc("ghc");
  if (!p) ADD_FAILURE() << "probing ghc failed: " << p.error().message;
  return p ? p.value() : nullptr;
}

// The global database's units under the given package flags.
inline std::shared_ptr<const ghc::UnitState>
globalUnits(const std::vector<std::string>& argv = {}) {
  auto probe = installedGhc();
  auto db = ghc::readPackageDatabase(probe->globalPackageDb(), probe->libdir);
  EXPECT_TRUE(db);
  return std::make_shared<const ghc::UnitState>(
      ghc::UnitState::build({db.value()}, ghc::DynFlags::parse(argv, *probe)));
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline fs::path fixture(const std::string& name) {
  return fs::path(TESSEL_SOURCE_DIR) / "test/data/rules" / name;
}

// A directory of modules, the home unit "main" with that directory as its
// only import path.
class Project {
public:
  explicit Project(fs::path dir, std::shared_ptr<const ghc::UnitState> units = globalUnits())
      : dir_(std::move(dir)), units_(std::move(units)) {
    flags_.importPathsCleared = true;
    flags_.importPaths = {dir_.string()};
  }

  ghc::Interner& interner() { return interner_; }
  void clearImportPaths() { flags_.importPaths.clear(); }
  const fs::path& dir() const { return dir_; }
  lsp::NormalizedFilePath file(const std::string& name) const {
    return Types::toNormalizedFilePathPrime((dir_ / name).string());
  }
  ghc::ModuleName moduleName(std::string_view n) { return {interner_.intern(n)}; }

  LocateSession session() { return LocateSession{flags_, "main", {}, units_, &interner_}; }
  SourceTextOf texts() {
    return [this](std::string_view file) -> const ghc::SourceLines* {
      auto it = lines_.find(std::string(file));
      return it == lines_.end() ? nullptr : it->second.get();
    };
  }

  // The summary as the summary rule would make it from the file's header;
  // none for a missing file.
  std::shared_ptr<const GHC::ModSummary> summary(const lsp::NormalizedFilePath& file) {
    if (auto it = summaries_.find(file.path); it != summaries_.end()) return it->second;
    if (!fs::exists(file.path)) return nullptr;
    auto& text = sources_[file.path];
    text = readText(file.path);
    lines_[file.path] = std::make_unique<ghc::SourceLines>(text);
    auto parsed = ghc::parseModuleText(text);
    auto s = std::make_shared<GHC::ModSummary>();
    std::string name = parsed.header ? parsed.header->name.text : "Main";
    s->ms_mod.moduleUnit.unitId = ghc::UnitId{interner_.intern("main")};
    s->ms_mod.moduleName = moduleName(name);
    s->ms_hsc_src =
        file.path.ends_with("-boot") ? GHC::HscSource::HsBootFile : GHC::HscSource::HsSrcFile;
    s->ms_location = ghc::homeModLocation(flags_, name, file.path);
    s->ms_hspp_file = file.path;
    s->ms_hspp_opts = flags_;
    for (const auto& imp : parsed.imports) {
      const auto& sp = imp.moduleName.span;
      GHC::ImportOf of{imp.package,
                       {moduleName(imp.moduleName.text),
                        ghc::RealSrcSpan{interner_.intern(file.path), sp.startLine, sp.startCol,
                                         sp.endLine, sp.endCol}}};
      (imp.source ? s->ms_srcimps : s->ms_textual_imps).push_back(std::move(of));
    }
    summaries_[file.path] = s;
    return s;
  }

  // With an explicit setup (saved import paths), known targets decide.
  std::optional<std::set<std::string>> envImportPaths;
  bool modulesOnDisk = false; // the explicit setup names no targets
  Types::KnownTargets knownTargets;

  LocatedImportsResult locatedImports(const lsp::NormalizedFilePath& file) {
    auto s = summary(file);
    LocatedImportsInputs in;
    in.file = file;
    in.summary = s.get();
    in.knownTargets = &knownTargets;
    in.session = session();
    in.envImportPaths = envImportPaths;
    in.modulesOnDisk = modulesOnDisk;
    in.extensions = {"hs", "lhs"};
    in.fileExists = [this](const lsp::NormalizedFilePath& p) {
      tested.push_back(p.path);
      return fs::exists(p.path);
    };
    in.texts = texts();
    return ::Ruvudizaraz::ODU::Import::locatedImports(in);
  }

  ModuleGraphInputs graphInputs() {
    ModuleGraphInputs in;
    in.getModSummaries = [this](const std::vector<lsp::NormalizedFilePath>& files) {
      std::vector<std::optional<WalkedSummary>> out;
      for (const auto& f : files) {
        auto s = summary(f);
        if (s)
          out.push_back(WalkedSummary{s, GHC::fingerprintString(sources_[f.path])});
        else
          out.push_back(std::nullopt);
      }
      return out;
    };
    in.getLocatedImports =
        [this](const lsp::NormalizedFilePath& f) -> std::optional<LocatedImports> {
      if (!summary(f)) return std::nullopt;
      return locatedImports(f).imports;
    };
    return in;
  }

  ModuleNameOfFile moduleNames() {
    return [this](const lsp::NormalizedFilePath& f) -> std::optional<std::string> {
      auto s = summary(f);
      if (!s) return std::nullopt;
      return s->ms_mod.moduleName.moduleNameFS.str();
    };
  }

  std::vector<std::string> tested; // every path the existence test was asked about

private:
  ghc::Interner interner_;
  fs::path dir_;
  std::shared_ptr<const ghc::UnitState> units_;
  ghc::DynFlags flags_;
  std::map<std::string, std::string> sources_;
  std::map<std::string, std::unique_ptr<ghc::SourceLines>> lines_;
  std::map<std::string, std::shared_ptr<const GHC::ModSummary>> summaries_;
};

// What GHC says when it checks the files, run in the fixture's directory.
inline std::string ghcCheck(const fs::path& dir, const std::vector<std::string>& files,
                            const std::vector<std::string>& extra = {}) {
  auto scratch = fs::temp_directory_path() / ("tessel-rules-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  ghc::ProcessSpec spec;
  spec.argv = {"ghc", "--make", "-fno-code", "-outputdir", scratch.string()};
  spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
  spec.argv.insert(spec.argv.end(), files.begin(), files.end());
  spec.workingDirectory = dir;
  auto r = ghc::runProcess(spec, {});
  fs::remove_all(scratch);
  return r.stdoutBytes + r.stderrBytes;
}

} // namespace Ruvudizaraz::ODU::Import::test
