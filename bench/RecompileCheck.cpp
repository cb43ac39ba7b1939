// What deciding "reuse" costs for a module whose outputs are current: the
// interface read, the record read and checked against the source, settings
// and dependency hashes. A warm restart pays this once per module instead of
// a compile. The fixture is compiled once with the installed GHC.
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Env.hpp"
#include "ghc/IfaceBinary.hpp"
#include "ghc/ModLocation.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core::Compile;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_ReuseDecision(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("tessel-bench-recomp-" + std::to_string(::getpid()));
  fs::create_directories(root / "hi");
  fs::path src = root / "Shapes.hs";
  fs::copy_file(fs::path(TESSEL_SOURCE_DIR) / "test/data/iface/recomp/Shapes.hs", src,
                fs::copy_options::overwrite_existing);
  ghc::ProbeCache probes;
  auto probe = probes.probe("ghc");
  if (!probe) {
    state.SkipWithError("no ghc");
    return;
  }
  ghc::DynFlags flags = ghc::DynFlags::parse({"-fno-code", "-fwrite-interface"}, *probe.value());
  flags.hiDir = (root / "hi").string();
  GHC::Compat::HscEnv env;
  env.hsc_ghc = probe.value();
  env.hsc_dflags = flags;
  if (!GHC::Compat::compileOneShot(env, src).succeeded()) {
    state.SkipWithError("compile failed");
    return;
  }
  ghc::NameCache names;
  GHC::ModSummary s;
  s.ms_mod.moduleName = ghc::ModuleName{names.intern("Shapes")};
  s.ms_location = ghc::mkHomeModLocation(flags, "Shapes", src);
  s.ms_hspp_opts = flags;
  std::string text = readAll(src);
  auto iface = ghc::readModIface(s.ms_location.hiFile.string(), names);
  writeRecord(s.ms_location.hiFile,
              makeRecord(md5Hex(text), flagsHash(flags), iface.value(), nullptr, std::nullopt));
  RecompilationInfo info;
  info.regenerate = [&](std::optional<Core::LinkableType>, const RecompileRequired&)
      -> std::pair<std::vector<Types::FileDiagnostic>, std::optional<Core::HiFileResult>> {
    state.SkipWithError("recompiled");
    return {};
  };
  for (auto _ : state) {
    auto r = loadInterface(names, s, std::nullopt, text, info);
    benchmark::DoNotOptimize(r);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ReuseDecision)->Unit(benchmark::kMicrosecond);

} // namespace
