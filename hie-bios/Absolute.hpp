// Making a component's flags and targets absolute against its root, so the
// options mean the same whatever directory ghc is later started in.
#pragma once

#include <string>
#include <vector>

namespace hiebios {

// `path` joined onto `root` when relative, then normalised (no "." or "..",
// no trailing separator).
std::string absoluteFrom(const std::string& root, const std::string& path);

// `path` made absolute against the process's current directory and normalised.
std::string absolutePath(const std::string& path);

// Rewrites the path-valued flags (-i, -I, -L, -package-db, the output
// directories, -optP-include files) and file targets; module names and every
// other argument stay as they are.
std::vector<std::string> makeFlagsAbsolute(const std::string& root,
                                           const std::vector<std::string>& flags);

// File targets (anything with a '/' or a Haskell source suffix) become absolute;
// module targets stay.
std::vector<std::string> makeTargetsAbsolute(const std::string& root,
                                             const std::vector<std::string>& targets);

// Whether a non-flag argument names a file rather than a module.
bool isFileTarget(const std::string& arg);

} // namespace hiebios
