// Writing the pipeline's files so that no reader ever sees half of one: a
// fresh temporary file in the target's directory, a rename over the target,
// then the target's cached modification time dropped from the value store.
// And the capture that turns a failure of such a write into one diagnostic
// named after the step, never an exception (cancellation excepted).
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"
#include "Ruvudizaraz/ODU/GHC/Error.hpp"
#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"
#include "ghc/DynFlags.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Compile {

// A compiler failure raised inside a generation step, carried as the
// compiler's own exception value. Thread-safety: immutable.
class CompilerException : public std::runtime_error {
public:
  explicit CompilerException(GHC::GhcException e);
  const GHC::GhcException& exception() const { return exception_; }

private:
  GHC::GhcException exception_;
};

namespace detail {
// A new empty file with a unique name inside `dir` (which must exist).
std::filesystem::path createTempFileIn(const std::filesystem::path& dir,
                                       const std::filesystem::path& target);
// Replaces the target by the temporary file; throws on failure.
void renameOver(const std::filesystem::path& temp, const std::filesystem::path& target);
// Drops the target's stored modification time and marks its key dirty.
void resetInterfaceStore(Shake::ShakeExtras& extras, const std::filesystem::path& target);
} // namespace detail

// Writes through `write(tempPath)`, then renames over `target` and calls
// `replaced()`; answers write's value. On any failure after the temporary
// file exists (cancellation included) the temporary file is removed and the
// failure passed on unchanged.
template <class Write>
auto writeFileAtomicallyThen(const std::filesystem::path& target, Write&& write,
                             const std::function<void()>& replaced) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::create_directories(dir);
  std::filesystem::path temp = detail::createTempFileIn(dir, target);
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove(temp, ec); // a failed removal is ignored
  };
  try {
    if constexpr (std::is_void_v<decltype(write(temp))>) {
      write(temp);
      detail::renameOver(temp, target);
      if (replaced) replaced();
    } else {
      auto value = write(temp);
      detail::renameOver(temp, target);
      if (replaced) replaced();
      return value;
    }
  } catch (...) {
    cleanup();
    throw;
  }
}

// The pipeline's writer: the file is replaced whole and the build graph then
// forgets its modification time, so the next reader sees the new file.
template <class Write>
auto writeFileAtomically(Shake::ShakeExtras& extras, const std::filesystem::path& target,
                         Write&& write) {
  return writeFileAtomicallyThen(target, std::forward<Write>(write),
                                 [&] { detail::resetInterfaceStore(extras, target); });
}

// The diagnostics of a failure that is not a cancellation: a compiler
// exception as the compiler renders it, anything else one Error at the
// "<internal>" span reading "Error during " + source + the failure's text.
std::vector<Types::FileDiagnostic> generationFailureDiagnostics(const ghc::DynFlags& settings,
                                                                const std::string& source,
                                                                const std::exception_ptr& e);

// Runs the action; its failures become diagnostics, cancellations pass on.
std::vector<Types::FileDiagnostic> catchGenerationFailures(const ghc::DynFlags& settings,
                                                           const std::string& source,
                                                           const std::function<void()>& action);

// The same for an action with an optional result.
template <class T>
std::pair<std::vector<Types::FileDiagnostic>, std::optional<T>>
catchGenerationFailuresWithResult(const ghc::DynFlags& settings, const std::string& source,
                                  const std::function<std::optional<T>()>& action) {
  std::optional<T> value;
  auto ds = catchGenerationFailures(settings, source, [&] { value = action(); });
  if (!ds.empty()) value.reset();
  return {std::move(ds), std::move(value)};
}

} // namespace Ruvudizaraz::ODU::Core::Compile
