// Rule key types and results of the main rule set. This holds the keys the
// shared types already need; the rest of the rule set adds its own here.
#pragma once

#include "Ruvudizaraz/ODU/Core/FileVersion.hpp"

#include <functional>
#include <string>

namespace Ruvudizaraz::ODU::Core {

// A file's contents with its version.
struct GetFileContents {
  friend bool operator==(const GetFileContents&, const GetFileContents&) = default;
  std::string show() const { return "GetFileContents"; }
};

// Whether a file exists.
struct GetFileExists {
  friend bool operator==(const GetFileExists&, const GetFileExists&) = default;
  std::string show() const { return "GetFileExists"; }
};

// A file's modification time or document version.
struct GetModificationTime_ {
  bool missingFileDiagnostics = true;
  friend bool operator==(const GetModificationTime_&, const GetModificationTime_&) = default;
  std::string show() const {
    return std::string("GetModificationTime_ {missingFileDiagnostics = ") +
           (missingFileDiagnostics ? "True" : "False") + "}";
  }
};

} // namespace Ruvudizaraz::ODU::Core

template <> struct std::hash<Ruvudizaraz::ODU::Core::GetFileContents> {
  std::size_t operator()(const Ruvudizaraz::ODU::Core::GetFileContents&) const { return 0x51; }
};
template <> struct std::hash<Ruvudizaraz::ODU::Core::GetFileExists> {
  std::size_t operator()(const Ruvudizaraz::ODU::Core::GetFileExists&) const { return 0x52; }
};
template <> struct std::hash<Ruvudizaraz::ODU::Core::GetModificationTime_> {
  std::size_t operator()(const Ruvudizaraz::ODU::Core::GetModificationTime_& k) const {
    return 0x53 + k.missingFileDiagnostics;
  }
};

namespace Ruvudizaraz::ODU::Core {

// The value type of a rule key type's rule: RuleResult<K>::type.
template <class K> struct RuleResult;
template <> struct RuleResult<GetFileExists> { using type = bool; };
template <> struct RuleResult<GetModificationTime_> { using type = FileVersion; };

// Rule key types whose results belong to no file version (their runs do not
// look up the file's modification time).
template <class K> inline constexpr bool versionlessRuleKey = false;
template <> inline constexpr bool versionlessRuleKey<GetFileExists> = true;

} // namespace Ruvudizaraz::ODU::Core
