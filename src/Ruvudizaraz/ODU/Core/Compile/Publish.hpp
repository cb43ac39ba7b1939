// The compile step's outputs go to a private scratch directory first and are
// then moved into the component's cache directories by rename, so that a
// reader of the cache never sees a half-written or mismatched set of files.
//
// Thread-safety: `CompileScratch` has one owner; `publishCompileOutputs` may
// run on any thread (concurrent publishes of one module: the last one wins
// file by file, each file whole).
#pragma once

#include "ghc/DriverOutcome.hpp"
#include "ghc/ModLocation.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// A fresh directory (mode 0700) for one compile, removed with everything in
// it when the owner goes. Move-only.
class CompileScratch {
public:
  // Made under `root` (created if missing), so that its files are on the
  // file system of the cache they are published into.
  static ghc::Outcome<CompileScratch> create(const std::filesystem::path& root);
  CompileScratch(CompileScratch&& other) noexcept : dir_(std::move(other.dir_)) {
    other.dir_.clear();
  }
  CompileScratch& operator=(CompileScratch&&) = delete;
  CompileScratch(const CompileScratch&) = delete;
  ~CompileScratch();
  const std::filesystem::path& path() const { return dir_; }

private:
  CompileScratch() = default;
  std::filesystem::path dir_;
};

// What one compile wrote (in its scratch directory) or where it now is.
struct CompileOutputs {
  std::optional<std::filesystem::path> hiFile, dynHiFile, hieFile, objFile, dynObjFile;
};

// Links (by symbolic link) every interface file under `cacheHiDir` (the
// suffixes of `flags`, both ways, boot ones too) to the same place under
// `scratch`, leaving out scratch directories and the paths in `own` (which
// GHC is about to write: a link there would be written through). False when
// a link cannot be made.
bool linkInterfaces(const std::filesystem::path& cacheHiDir, const std::filesystem::path& scratch,
                    const ghc::DynFlags& flags, const std::vector<std::filesystem::path>& own);

// The same for the object files of both ways under `cacheObjectDir`: a
// splice's loader looks for a home module's object code where -odir says.
bool linkObjectFiles(const std::filesystem::path& cacheObjectDir,
                     const std::filesystem::path& scratch, const ghc::DynFlags& flags,
                     const std::vector<std::filesystem::path>& own);

// Whether `path` lies in a compile's scratch place. GHC 9.6 records the
// object files a splice loaded among the module's file dependencies, at the
// links of the scratch place it was compiled in, which go with it: a home
// module's object code is followed by its own hash in the recompilation
// record instead.
bool inCompileScratch(const std::filesystem::path& path);

// Moves every output that exists to its place in `target` (the module's
// location: interface, dynamic interface, extended interface, object and
// dynamic object paths), creating directories as needed; the interface goes
// last, so that it never names objects that are not there yet. Answers the
// published paths; a failure leaves the files already moved in place.
ghc::Outcome<CompileOutputs> publishCompileOutputs(const CompileOutputs& scratch,
                                                   const ghc::ModLocation& target);

} // namespace Ruvudizaraz::ODU::Core::Compile
