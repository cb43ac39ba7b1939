// The test plugins, installed only when the server runs for a test harness:
// "test" answers one custom request method whose params (a TestRequest) ask
// for a piece of the build state, run one rule on one file, collect dirty
// keys or hold the request; "block-command" offers a command that blocks
// until it is cancelled. Everything a harness waits for ends when its
// request is cancelled or the IDE state shuts down.
//
// The wire form of a request is a tagged object: {"tag": <alternative>} for
// the alternatives without fields, plus "contents" (the field, or an array
// of the two fields) for the others. Decoding is strict about the tag and
// the contents' shape and ignores every other member.
#pragma once

#include "Ruvudizaraz/ODU/Plugin.hpp"
#include "lsp/Uri.hpp"
#include "vesk-plugin-api/Config.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Ruvudizaraz::ODU::Plugin::Test {

using Json = nlohmann::json;

// The alternatives of TestRequest; `tag` is the wire name.
struct BlockSeconds {
  static constexpr std::string_view tag = "BlockSeconds";
  double seconds = 0;
  friend bool operator==(const BlockSeconds&, const BlockSeconds&) = default;
};
struct GetInterfaceFilesDir {
  static constexpr std::string_view tag = "GetInterfaceFilesDir";
  lsp::Uri uri;
  friend bool operator==(const GetInterfaceFilesDir&, const GetInterfaceFilesDir&) = default;
};
#define TESSEL_FIELDLESS_REQUEST(Name)                                                             \
  struct Name {                                                                                    \
    static constexpr std::string_view tag = #Name;                                                 \
    friend bool operator==(const Name&, const Name&) = default;                                    \
  }
TESSEL_FIELDLESS_REQUEST(GetShakeSessionQueueCount);
TESSEL_FIELDLESS_REQUEST(WaitForShakeQueue);
struct WaitForIdeRule {
  static constexpr std::string_view tag = "WaitForIdeRule";
  std::string rule;
  lsp::Uri uri;
  friend bool operator==(const WaitForIdeRule&, const WaitForIdeRule&) = default;
};
TESSEL_FIELDLESS_REQUEST(GetBuildKeysVisited);
TESSEL_FIELDLESS_REQUEST(GetBuildKeysBuilt);
TESSEL_FIELDLESS_REQUEST(GetBuildKeysChanged);
TESSEL_FIELDLESS_REQUEST(GetBuildEdgesCount);
struct GarbageCollectDirtyKeys {
  static constexpr std::string_view tag = "GarbageCollectDirtyKeys";
  vesk::plugin::CheckParents checkParents = vesk::plugin::CheckParents::CheckOnSave;
  std::int64_t age = 0;
  friend bool operator==(const GarbageCollectDirtyKeys&, const GarbageCollectDirtyKeys&) = default;
};
TESSEL_FIELDLESS_REQUEST(GetStoredKeys);
TESSEL_FIELDLESS_REQUEST(GetFilesOfInterest);
TESSEL_FIELDLESS_REQUEST(GetRebuildsCount);
#undef TESSEL_FIELDLESS_REQUEST

// The index of an alternative is its position here, 0 to 12.
using TestRequest =
    std::variant<BlockSeconds, GetInterfaceFilesDir, GetShakeSessionQueueCount, WaitForShakeQueue,
                 WaitForIdeRule, GetBuildKeysVisited, GetBuildKeysBuilt, GetBuildKeysChanged,
                 GetBuildEdgesCount, GarbageCollectDirtyKeys, GetStoredKeys, GetFilesOfInterest,
                 GetRebuildsCount>;

// Whether the rule gave a value; on the wire the bare boolean.
struct WaitForIdeRuleResult {
  bool ideResultSuccess = false;
  friend bool operator==(const WaitForIdeRuleResult&, const WaitForIdeRuleResult&) = default;
};

// Decoding gives the request or a reason, which callers only log, if that.
std::variant<TestRequest, std::string> parseTestRequest(const Json& j);
std::variant<std::vector<TestRequest>, std::string> parseTestRequestList(const Json& j);
Json toJSON(const TestRequest& r);
Json toJSONList(const std::vector<TestRequest>& rs);
// The serialisation of toJSON's value.
std::string toEncoding(const TestRequest& r);
std::string toEncodingList(const std::vector<TestRequest>& rs);

Json toJSON(const WaitForIdeRuleResult& r);
std::variant<WaitForIdeRuleResult, std::string> parseWaitForIdeRuleResult(const Json& j);

// A signed 64-bit integer from a JSON number: integers in range, and whole
// doubles in [-2^63, 2^63); none for anything else.
std::optional<std::int64_t> wholeInt64(const Json& j);

// A delay of the given seconds as a steady-clock duration: none for a
// negative or undefined value, at most a century (forever, for a test, and
// far from the clock's overflow) for a huge or infinite one.
std::chrono::steady_clock::duration clampedDelay(double seconds);

// Sleeps for the clamped delay unless the request or the state's shutdown
// stops it first; false when stopped.
bool blockFor(double seconds, std::stop_token request, std::stop_token shutdown);

// The rule key of WaitForIdeRule's name, compared after full Unicode case
// folding; none outside the table. The table's own spelling of the key.
std::optional<std::string> ideRuleNamed(const std::string& name);

// The label of a WaitForIdeRule's queued action.
std::string waitForIdeRuleLabel(const WaitForIdeRule& r);

// The plugin "test" with its one handler, for method "test".
PluginDescriptor plugin();

inline constexpr std::string_view blockCommandId = "tessel.command.block";
// The command "tessel.command.block" (argument: ExecuteCommandParams,
// ignored), which sends "tessel/blocking/command" and then blocks until
// cancelled.
PluginDescriptor blockCommandDescriptor(vesk::plugin::PluginId id);

} // namespace Ruvudizaraz::ODU::Plugin::Test
