// Reuse of a finished compile. A GHC process per module costs a fifth of a
// second before it reads a line of the module, so a compile whose every
// input is as it was is not run again: its published outputs stand, and the
// output it wrote (its messages) is replayed through the same decoding, so
// the diagnostics are those of a fresh run. The memo sits beside the
// published interface (the `.hi` path with ".compile" added) and holds the
// recompilation record of the compile (hash of the text compiled, hash of
// the command line without its scratch places, the ABI hash of every home
// module the interface says it used, files it read), the registration of
// every package it used (a rebuilt local package is registered anew), the
// hashes of the published `.hie` and object files, and what GHC wrote.
//
// A compile that failed with a source error is remembered too (its
// diagnostics are a result like any other), with what it could have read in
// place of the usages an interface would list: the ABI hash of each home
// interface its imports reach (or that there was none) and the registration
// of every package of the session.
//
// Not memoised: compiles that ran Template Haskell (their result hangs on
// code run at compile time; a failure under TemplateHaskell or QuasiQuotes
// may have run some) or a -F preprocessor.
// GHC 9.0 records no file the C preprocessor read, so a CPP module's memo
// is keyed by its preprocessed text as well.
//
// Thread-safety: free functions; the memo file is replaced atomically, and a
// memo that does not match what is published is simply not used.
#pragma once

#include "ghc/DynFlags.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/ModLocation.hpp"
#include "ghc/Name.hpp"
#include "ghc/Packages.hpp"
#include "ghc/Process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// What a compile is asked to do, apart from the home interfaces it reads.
struct CompileInputs {
  std::string sourceHash;   // MD5 of the text GHC compiles
  std::string settingsHash; // of GHC, the settings and the extra arguments
  bool objectCode = false;
  std::vector<std::string> imports; // the module's direct imports
  // Those imported only through {-# SOURCE #-}: their boot interfaces are
  // what the compile read.
  std::vector<std::string> bootImports;
  // Under TemplateHaskell or QuasiQuotes: a failure may have run splices.
  bool runsSplices = false;
};

// `arguments` are the compile's own, without the places that differ per
// compile (scratch outputs). `text` is what GHC reads as the module.
CompileInputs compileInputs(const std::string& ghc, const std::vector<std::string>& arguments,
                            const std::string& text, bool objectCode,
                            std::vector<std::string> imports);

// What a memo of the module's compile is keyed by: its text, and when the
// C preprocessor runs over it, the preprocessed text too (`preprocessed`,
// the summary's); none when a -F preprocessor runs, or when the
// preprocessed text of a CPP module is not at hand.
std::optional<std::string> memoText(const std::string& text, const ghc::DynFlags& settings,
                                    const std::string* preprocessed);

std::filesystem::path memoPath(const std::filesystem::path& hiFile);
// A failure is remembered apart (".compile-failed"), so that a broken edit
// does not cost the memo of the last finished compile.
std::filesystem::path failedMemoPath(const std::filesystem::path& hiFile);

// The first run's output when the outputs published at `target` came from a
// compile with these inputs and every home interface it used (looked up
// under `settings`' interface directory) is unchanged. `copyPath` takes the
// place of the editor copy the remembered run compiled, if any. Otherwise
// why not, in words.
struct ReusedCompile {
  ghc::ProcessResult run;
  // The published interface and the bytes of the extended interface, read
  // for the check; none for a remembered failure.
  std::optional<ghc::ModIface> iface;
  std::optional<std::vector<std::uint8_t>> hie;
};
std::variant<ReusedCompile, std::string>
reusableCompile(const ghc::ModLocation& target, const ghc::DynFlags& settings,
                const CompileInputs& inputs, const ghc::UnitState* units, ghc::NameCache& names,
                const std::optional<std::filesystem::path>& copyPath);

// Remembers a compile that just published its outputs at `target`, whose
// extended interface the caller read, with the hash `hieMd5`. Does nothing
// for an interface that ran Template Haskell; a failure to write only loses
// the memo. Why nothing was remembered, if so.
std::optional<std::string> rememberCompile(const ghc::ModLocation& target,
                                           const CompileInputs& inputs, const ghc::UnitState* units,
                                           const ghc::ModIface& iface,
                                           const std::optional<std::string>& hieMd5,
                                           const ghc::ProcessResult& run,
                                           const std::optional<std::filesystem::path>& copyPath);

// The memo of a compile that published its outputs at `target` but its
// extended interface, which its worker is still writing: written with that
// file's hash once it is published. Why nothing is to be remembered, if so.
struct PreparedMemo {
  std::filesystem::path file;
  std::string json; // the memo without the extended interface's hash
};
std::variant<PreparedMemo, std::string>
prepareCompileMemo(const ghc::ModLocation& target, const CompileInputs& inputs,
                   const ghc::UnitState* units, const ghc::ModIface& iface,
                   const ghc::ProcessResult& run,
                   const std::optional<std::filesystem::path>& copyPath);
std::optional<std::string> writePreparedMemo(const PreparedMemo& memo, const std::string& hieMd5);

// Remembers a compile that failed with a source error (`run`, which
// published nothing). Why nothing was remembered, if so.
std::optional<std::string>
rememberFailedCompile(const ghc::ModLocation& target, const ghc::DynFlags& settings,
                      const CompileInputs& inputs, const ghc::UnitState* units,
                      ghc::NameCache& names, const ghc::ProcessResult& run,
                      const std::optional<std::filesystem::path>& copyPath);

} // namespace Ruvudizaraz::ODU::Core::Compile
