// Running the C preprocessor through the compiler.
#include "Ruvudizaraz/ODU/GHC/CPP.hpp"

#include "Ruvudizaraz/ODU/GHC/Util.hpp"
#include "ghc/Cpp.hpp"

#include <algorithm>
#include <fstream>

namespace Ruvudizaraz::ODU::GHC {

// Preprocesses a file in memory and opens the output only after success, so a failed run leaves an
// existing output untouched. The helpers below edit and fingerprint the preprocessor options.
CompilerResult<std::monostate> doCpp(const Compat::HscEnv& env, const std::filesystem::path& input,
                                     const std::filesystem::path& output, std::stop_token stop) {
  // The compile pipeline's preprocessing runs the same layer function.
  if (!env.hsc_ghc)
    return GhcException{ghcexception::InstallationError{"no compiler to run the C preprocessor"}};
  auto r = ghc::runCpp(*env.hsc_ghc, env.hsc_dflags, {input, std::nullopt, {}, std::nullopt}, stop);
  if (!r) {
    Compat::logMessages(env.hsc_logger, *env.hsc_interner, r.error());
    SourceError e;
    // The messages just logged also travel in the error, converted to envelopes, so the caller can
    // report them itself.
    for (const auto& m : r.error())
      e.srcErrorMessages.push_back(toMsgEnvelope(*env.hsc_interner, m));
    return e;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << r.value();
  // A failed open lands here too, since it leaves the stream in a failed state.
  if (!out) return GhcException{ghcexception::ProgramError{"cannot write " + output.string()}};
  return std::monostate{};
}

ghc::DynFlags addOptP(std::string option, ghc::DynFlags flags) {
  // The flags came by value, so the caller's settings stay as they were.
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
