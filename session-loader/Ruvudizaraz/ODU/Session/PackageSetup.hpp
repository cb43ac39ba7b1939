// Why a project's compiler installation cannot be used, and the "cradle"
// diagnostic that tells the user.
#pragma once

#include "Ruvudizaraz/ODU/Types/Diagnostics.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Session {

struct Version {
  std::vector<int> versionBranch;
  std::vector<std::string> versionTags;
  // Tags compare as sets.
  friend bool operator==(const Version& a, const Version& b);
};

// "9.0.2" (with "-tag" for each tag).
std::string showVersion(const Version& v);
// Parses "9.0.2"; none for anything else.
std::optional<Version> parseVersion(const std::string& text);

struct PackageVersionMismatch {
  Version compileTime;
  Version runTime;
  std::string packageName;
  friend bool operator==(const PackageVersionMismatch&, const PackageVersionMismatch&) = default;
};
struct BasePackageAbiMismatch {
  std::string compileTimeAbi;
  std::string runTimeAbi;
  Version baseVersion;
  friend bool operator==(const BasePackageAbiMismatch&, const BasePackageAbiMismatch&) = default;
};
using NotCompatibleReason = std::variant<PackageVersionMismatch, BasePackageAbiMismatch>;

struct PackageSetupError {
  std::string message;
  friend bool operator==(const PackageSetupError&, const PackageSetupError&) = default;
};
// A compiler none of whose outputs this build reads: `compileTime` is the
// newest version it supports, `runTime` the project's.
struct GhcVersionMismatch {
  Version compileTime;
  Version runTime;
  friend bool operator==(const GhcVersionMismatch&, const GhcVersionMismatch&) = default;
};
struct PackageCheckFailed {
  NotCompatibleReason reason;
  friend bool operator==(const PackageCheckFailed&, const PackageCheckFailed&) = default;
};
using PackageSetupException =
    std::variant<PackageSetupError, GhcVersionMismatch, PackageCheckFailed>;

// Record notation, parenthesised at precedence 11.
std::string showPackageSetupException(const PackageSetupException& e, int precedence = 0);

// The user-facing text of each alternative.
std::string packageSetupMessage(const PackageSetupException& e);

// An error at noRange with source "cradle", shown.
Types::FileDiagnostic packageSetupDiagnostic(const std::string& file,
                                             const PackageSetupException& e);

// The newest compiler version this build's readers support (ghc/Compilers).
Version newestSupportedGhcVersion();

} // namespace Ruvudizaraz::ODU::Session
