// Atomic file replacement and the generation-failure capture.
#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"

#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Shake/Actions.hpp"
#include "Ruvudizaraz/ODU/Core/Tracing.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace Ruvudizaraz::ODU::Core::Compile {

// The text behind what() is rendered with default DynFlags, while generationFailureDiagnostics
// renders exception() again with the caller's settings. The base is initialised before the member,
// so `e` is read before it is moved from.
CompilerException::CompilerException(GHC::GhcException e)
    : std::runtime_error(GHC::ghcExceptionText(ghc::DynFlags{}, e)), exception_(std::move(e)) {}

namespace {

// A constant: interned once, never changed.
const ghc::SrcSpan& internalSpan() {
  // Declared before the span built from it, so it is initialised first and destroyed last.
  static ghc::Interner interner;
  static const ghc::SrcSpan span = GHC::noSpan(interner, "<internal>");
  return span;
}

} // namespace

namespace detail {

std::filesystem::path createTempFileIn(const std::filesystem::path& dir,
                                       const std::filesystem::path& target) {
  // Hidden and named after the target, so a leftover after a crash is easy
  // to recognise; mkstemp makes the name unique within the directory.
  std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // Overwrites the six X's in place, so `pattern` then holds the real name: for Foo.hi,
  // ".Foo.hi.tmp-" and six characters.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    throw std::filesystem::filesystem_error("cannot create a temporary file", dir,
                                            std::error_code(errno, std::generic_category()));
  ::close(fd);
  return pattern;
}

void renameOver(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // Replaces an existing target in one step, but only within one filesystem, hence the temporary
  // file beside the target.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    throw std::filesystem::filesystem_error("cannot rename", temp, target,
                                            std::error_code(errno, std::generic_category()));
}

void resetInterfaceStore(Shake::ShakeExtras& extras, const std::filesystem::path& target) {
  // Must follow the rename: dropped earlier, the old file's time could be read and stored again.
  Shake::deleteValue(extras, GetModificationTime_{true},
                     Types::toNormalizedFilePathPrime(target.string()));
}

} // namespace detail

std::vector<Types::FileDiagnostic> generationFailureDiagnostics(const ghc::DynFlags& settings,
                                                                const std::string& source,
                                                                const std::exception_ptr& e) {
  try {
    // Rethrowing is how the held exception's type is found; `e` must not be null.
    std::rethrow_exception(e);
  } catch (const CompilerException& x) {
    return GHC::diagFromGhcException(source, settings, x.exception());
  } catch (...) {
  }
  // Anything but a CompilerException falls through to here.
  return GHC::diagFromString(GHC::noTexts(), source, lsp::DiagnosticSeverity::Error, internalSpan(),
                             "Error during " + source + Tracing::exceptionText(e));
}

std::vector<Types::FileDiagnostic> catchGenerationFailures(const ghc::DynFlags& settings,
                                                           const std::string& source,
                                                           const std::function<void()>& action) {
  try {
    action();
    // Empty means success; catchGenerationFailuresWithResult keeps its value only then.
    return {};
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    // Tested before the conversion, or a cancelled build would be reported as an error in the
    // source.
    if (Shake::isCancellation(e)) throw;
    return generationFailureDiagnostics(settings, source, e);
  }
}

} // namespace Ruvudizaraz::ODU::Core::Compile
