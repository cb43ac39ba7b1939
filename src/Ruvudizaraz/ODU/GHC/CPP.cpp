// Running the C preprocessor through the compiler.
#include "Ruvudizaraz/ODU/GHC/CPP.hpp"

#include "Ruvudizaraz/ODU/GHC/Util.hpp"

#include <algorithm>

namespace Ruvudizaraz::ODU::GHC {

CompilerResult<ghc::GhcRun> doCpp(const Compat::HscEnv& env, const std::filesystem::path& input,
                                  const std::filesystem::path& output, std::stop_token stop) {
  ghc::DynFlags flags = env.hsc_dflags;
  // Preprocessing only: flags that ask for later phases' outputs do not apply.
  std::erase(flags.generalFlags, "-fno-code");
  ghc::ProcessSpec spec;
  spec.argv.push_back(env.hsc_ghc ? env.hsc_ghc->executable.string() : "ghc");
  spec.argv.insert(spec.argv.end(), {"-E", "-cpp", "-ddump-json"});
  for (auto& a : flags.render())
    spec.argv.push_back(std::move(a));
  spec.argv.insert(spec.argv.end(), {input.string(), "-o", output.string()});
  ghc::GhcRun run = ghc::runGhc(spec, stop);
  Compat::logMessages(env.hsc_logger, *env.hsc_interner, run.messages);
  return classifyRun(*env.hsc_interner, std::move(run));
}

ghc::DynFlags addOptP(std::string option, ghc::DynFlags flags) {
  flags.addOptP(std::move(option));
  return flags;
}

ghc::Fingerprint optPFingerprint(const ghc::DynFlags& flags) {
  std::vector<ghc::Fingerprint> fs;
  for (const auto& o : flags.optP)
    fs.push_back(fingerprintString(o));
  return fingerprintFingerprints(fs);
}

} // namespace Ruvudizaraz::ODU::GHC
