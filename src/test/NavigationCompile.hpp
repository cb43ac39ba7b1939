// The compile the navigation tests and benchmarks start from: one `ghc -c`
// of a module as the compile step runs it (interface with documentation,
// extended interface, no code), outputs beside the source, the extended
// interface read back, and the scratch directory to hold them. Free of any
// test framework, so that benchmarks share it.
#pragma once

#include "ghc/HieRead.hpp"
#include "ghc/ProcessGhc.hpp"
#include "process/test/ScratchDir.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace Ruvudizaraz::ODU::Spans::test {

using tessel_test::ScratchDir;

// `source` lies in `dir`, whose interfaces serve its imports.
inline ghc::GhcRun compileForNavigation(const std::filesystem::path& dir,
                                        const std::filesystem::path& source) {
  ghc::ProcessSpec spec;
  spec.argv = {"ghc",
               "-c",
               "-fno-code",
               "-fwrite-interface",
               "-fwrite-ide-info",
               "-haddock",
               "-w",
               "-i" + dir.string(),
               "-hidir",
               dir.string(),
               "-hiedir",
               dir.string(),
               source.string()};
  return ghc::runGhc(spec, {});
}

// Null when the file cannot be read.
inline std::shared_ptr<const ghc::HieFile> readHieShared(ghc::NameCache& names,
                                                         const std::filesystem::path& hie) {
  auto r = ghc::readHieFile(hie.string(), names);
  if (!r.ok()) return nullptr;
  return std::make_shared<const ghc::HieFile>(std::move(r.value().hie_file_result));
}

} // namespace Ruvudizaraz::ODU::Spans::test
