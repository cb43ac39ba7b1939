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

#include <nlohmann/json.hpp>
#include <optional>

// Project-wide and per-file keys that the build service refers to (for
// versions, dirty-key collection and the client's settings); their rules
// live with the rule set.
#define TESSEL_NULLARY_RULE_KEY(Name, HashSeed)                                                    \
  namespace Ruvudizaraz::ODU::Core {                                                               \
  struct Name {                                                                                    \
    friend bool operator==(const Name&, const Name&) = default;                                    \
    std::string show() const { return #Name; }                                                     \
  };                                                                                               \
  }                                                                                                \
  template <> struct std::hash<Ruvudizaraz::ODU::Core::Name> {                                     \
    std::size_t operator()(const Ruvudizaraz::ODU::Core::Name&) const { return HashSeed; }         \
  };
TESSEL_NULLARY_RULE_KEY(IsFileOfInterest, 0x61)
TESSEL_NULLARY_RULE_KEY(GhcSessionIO, 0x62)
TESSEL_NULLARY_RULE_KEY(GetClientSettings, 0x63)
TESSEL_NULLARY_RULE_KEY(AddWatchedFile, 0x64)
TESSEL_NULLARY_RULE_KEY(GetKnownTargets, 0x65)
TESSEL_NULLARY_RULE_KEY(GetModSummary, 0x66)
TESSEL_NULLARY_RULE_KEY(GetModSummaryWithoutTimestamps, 0x67)
TESSEL_NULLARY_RULE_KEY(GetLocatedImports, 0x68)
#undef TESSEL_NULLARY_RULE_KEY

namespace Ruvudizaraz::ODU::Core {

// The client's settings with their hash computed once.
struct HashedClientSettings {
  std::optional<nlohmann::json> settings;
  std::size_t hash = 0;
  friend bool operator==(const HashedClientSettings& a, const HashedClientSettings& b) {
    return a.hash == b.hash && a.settings == b.settings;
  }
};
template <> struct RuleResult<GetClientSettings> { using type = HashedClientSettings; };
template <> struct RuleResult<AddWatchedFile> { using type = bool; };
template <> inline constexpr bool versionlessRuleKey<AddWatchedFile> = true;
template <> inline constexpr bool versionlessRuleKey<IsFileOfInterest> = true;

} // namespace Ruvudizaraz::ODU::Core
