// The test request plugin and the block command.
#include "Ruvudizaraz/ODU/Plugin/Test.hpp"

#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/RuleTypes.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/Iface.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Core/Shake.hpp"
#include "Ruvudizaraz/ODU/Types/Location.hpp"
#include "pretty/Show.hpp"
#include "vesk-graph/Database.hpp"

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <utility>

namespace Ruvudizaraz::ODU::Plugin::Test {

using vesk::graph::Action;
using vesk::plugin::CheckParents;
using vesk::plugin::PluginError;
using Outcome = std::variant<PluginError, Json>;

namespace {

// Inherits the call operators of several lambdas so that std::visit can pick one by argument type.
// A lambda naming an exact type beats a generic `auto&` one, which is what lets the visitors below
// list the special alternatives and leave the rest to a fallback.
template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
// Lets `Overload{...}` deduce its bases from the lambdas listed in the braces.
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;

// The request with the alternative whose tag is `tag`, fields at their
// defaults; none for an unknown tag. Byte-wise and case-sensitive.
template <std::size_t... I>
std::optional<TestRequest> alternativeTagged(std::string_view tag, std::index_sequence<I...>) {
  // The fold below tries the alternatives in index order, and the `!out` guard stops it from
  // replacing a match, so the lowest index wins if two tags were equal.
  std::optional<TestRequest> out;
  ((!out && std::variant_alternative_t<I, TestRequest>::tag == tag
        ? (out.emplace(std::in_place_index<I>), 0)
        : 0),
   ...);
  return out;
}

// An empty string counts as a present value; only a non-string gives none.
std::optional<std::string> stringField(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

// Decoding searches this list, so a value missing from it is refused even if showCheckParents can
// name it.
constexpr CheckParents checkParentsValues[] = {CheckParents::NeverCheck, CheckParents::CheckOnSave,
                                               CheckParents::AlwaysCheck};

// Decodes by comparing with the text showCheckParents gives each value, the same text toJSON
// writes, so both directions stay in step. The match is exact, including case.
std::optional<CheckParents> checkParentsField(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  for (CheckParents c : checkParentsValues)
    if (vesk::plugin::showCheckParents(c) == j.get_ref<const std::string&>()) return c;
  return std::nullopt;
}

// The two-element contents of a two-field alternative.
const Json* pairContents(const Json* contents) {
  // Null stands for an absent "contents". Both a shorter and a longer array are refused, so
  // callers may index 0 and 1 freely.
  if (!contents || !contents->is_array() || contents->size() != 2) return nullptr;
  return contents;
}

} // namespace

// Accepts a number in whichever of the library's three storage forms it arrived, provided its
// value is whole and fits. For example 3 and 3.0 both give 3, while 3.5, the string "3" and
// 9223372036854775808 give none.
std::optional<std::int64_t> wholeInt64(const Json& j) {
  // is_number_integer is also true for unsigned storage, so that form is excluded here and
  // range-checked separately below.
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!j.is_number_float()) return std::nullopt;
  double d = j.get<double>();
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double limit = 9223372036854775808.0;
  // NaN and the infinities must be refused before the cast, which is undefined for values out of
  // range. The bounds are uneven because -2^63 fits in the result type and 2^63 does not.
  if (!std::isfinite(d) || d != std::trunc(d) || d < -limit || d >= limit) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Works in two stages: the tag picks an alternative with default fields, then the visitor fills
// those fields from "contents". The result is either the request or a text saying which stage
// refused it. Other members of the object are ignored.
std::variant<TestRequest, std::string> parseTestRequest(const Json& j) {
  if (!j.is_object()) return std::string("expected an object");
  auto tagIt = j.find("tag");
  if (tagIt == j.end() || !tagIt->is_string()) return std::string("expected a string \"tag\"");
  const auto& tag = tagIt->get_ref<const std::string&>();
  auto request =
      alternativeTagged(tag, std::make_index_sequence<std::variant_size_v<TestRequest>>{});
  if (!request) return "unknown tag " + tag;
  auto contentsIt = j.find("contents");
  // Points into `j`, so nothing is copied; null records that the member is absent, which only
  // matters to alternatives that have fields.
  const Json* contents = contentsIt == j.end() ? nullptr : &*contentsIt;
  // Each lambda returns false when "contents" has the wrong shape. The generic fallback accepts
  // everything else without looking at "contents", so a new alternative with fields needs its own
  // lambda here, or it would be accepted with its fields at their defaults.
  bool ok = std::visit(Overload{
                           [&](BlockSeconds& r) {
                             if (!contents || !contents->is_number()) return false;
                             r.seconds = contents->get<double>();
                             return true;
                           },
                           [&](GetInterfaceFilesDir& r) {
                             auto uri = contents ? stringField(*contents) : std::nullopt;
                             if (!uri) return false;
                             r.uri = lsp::Uri{std::move(*uri)};
                             return true;
                           },
                           [&](WaitForIdeRule& r) {
                             const Json* pair = pairContents(contents);
                             if (!pair) return false;
                             auto rule = stringField((*pair)[0]);
                             auto uri = stringField((*pair)[1]);
                             if (!rule || !uri) return false;
                             r.rule = std::move(*rule);
                             r.uri = lsp::Uri{std::move(*uri)};
                             return true;
                           },
                           [&](GarbageCollectDirtyKeys& r) {
                             const Json* pair = pairContents(contents);
                             if (!pair) return false;
                             // Both elements are decoded before either field is assigned, so a
                             // refusal leaves the request untouched. The order is check mode
                             // first, then age, for example ["AlwaysCheck", 5] if that is the text
                             // showCheckParents gives.
                             auto checks = checkParentsField((*pair)[0]);
                             auto age = wholeInt64((*pair)[1]);
                             if (!checks || !age) return false;
                             r.checkParents = *checks;
                             r.age = *age;
                             return true;
                           },
                           [](auto&) { return true; },
                       },
                       *request);
  if (!ok) return "bad \"contents\" for " + tag;
  return std::move(*request);
}

// All or nothing: the first element that fails ends the decoding, and its message is returned
// without its index. An empty array gives an empty list.
std::variant<std::vector<TestRequest>, std::string> parseTestRequestList(const Json& j) {
  if (!j.is_array()) return std::string("expected an array");
  std::vector<TestRequest> out;
  for (const auto& e : j) {
    auto r = parseTestRequest(e);
    if (auto* why = std::get_if<std::string>(&r)) return std::move(*why);
    out.push_back(std::get<TestRequest>(std::move(r)));
  }
  return out;
}

// The inverse of parseTestRequest. "tag" is written for every alternative, and "contents" only for
// the four with a lambda of their own: bare for a single field, a two-element array for two. A
// change of shape here must be matched in the parser.
Json toJSON(const TestRequest& r) {
  Json j = Json::object();
  std::visit(
      [&](const auto& alt) {
        j["tag"] = std::string(alt.tag);
        Overload{
            [&](const BlockSeconds& x) { j["contents"] = x.seconds; },
            [&](const GetInterfaceFilesDir& x) { j["contents"] = x.uri.getUri; },
            [&](const WaitForIdeRule& x) {
              j["contents"] = Json::array({x.rule, x.uri.getUri});
            },
            [&](const GarbageCollectDirtyKeys& x) {
              j["contents"] =
                  Json::array({std::string(vesk::plugin::showCheckParents(x.checkParents)), x.age});
            },
            [](const auto&) {},
        }(alt);
      },
      r);
  return j;
}

Json toJSONList(const std::vector<TestRequest>& rs) {
  Json out = Json::array();
  for (const auto& r : rs)
    out.push_back(toJSON(r));
  return out;
}

// dump throws if a string field holds invalid UTF-8, since the library's default error handling is
// strict.
std::string toEncoding(const TestRequest& r) {
  return toJSON(r).dump();
}

std::string toEncodingList(const std::vector<TestRequest>& rs) {
  return toJSONList(rs).dump();
}

// The result travels as a bare boolean, with no tag or wrapping object, and the parser below
// accepts nothing else.
Json toJSON(const WaitForIdeRuleResult& r) {
  return r.ideResultSuccess;
}

std::variant<WaitForIdeRuleResult, std::string> parseWaitForIdeRuleResult(const Json& j) {
  if (!j.is_boolean()) return std::string("expected a boolean");
  return WaitForIdeRuleResult{j.get<bool>()};
}

// Turns any double into a delay the clock can hold. Converting a huge double straight to clock
// ticks could overflow, so values are capped at a century, 3155760000 seconds, which is about
// 3.2e18 when counted in nanoseconds and still below 2^63.
std::chrono::steady_clock::duration clampedDelay(double seconds) {
  constexpr double century = 100 * 365.25 * 24 * 3600;
  // Written as a negated comparison so that NaN, for which every comparison is false, also becomes
  // zero along with negative values.
  if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, century)));
}

namespace {

// Fires when either token fires.
class EitherStop {
public:
  // If a token has already been stopped, its callback runs inside this constructor, so `source_`
  // must exist by then.
  EitherStop(std::stop_token a, std::stop_token b)
      : onA_(std::move(a), Fire{&source_}), onB_(std::move(b), Fire{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

private:
  struct Fire {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  // Must stay declared before the callbacks: members are built in order and destroyed in reverse,
  // so the callbacks are unregistered before the source they point to goes away.
  std::stop_source source_;
  std::stop_callback<Fire> onA_, onB_;
};

} // namespace

// Returns true when the whole delay passed and false when either token ended it early; callers
// turn false into a cancellation.
bool blockFor(double seconds, std::stop_token request, std::stop_token shutdown) {
  auto deadline = std::chrono::steady_clock::now() + clampedDelay(seconds);
  EitherStop stop(std::move(request), std::move(shutdown));
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so spurious wake-ups go back to waiting and only the
  // deadline or a stop ends the call. Nothing notifies this variable; the mutex exists just to
  // satisfy the wait.
  never.wait_until(lock, stop.token(), deadline, [] { return false; });
  return !stop.token().stop_requested();
}

namespace {

// Uses Unicode case folding rather than a locale's lower-casing, so the outcome does not depend on
// the machine's settings.
std::string foldCase(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  u.toUTF8String(out);
  return out;
}

using lsp::NormalizedFilePath;

// Asks for a single file, so the one answer is at index 0. A rule that yields no value gives false
// instead of an error, while an exception passes through.
template <class K> bool givesValue(Action& a, const K& key, const NormalizedFilePath& file) {
  return Core::Shake::uses(a, key, {file}).at(0).has_value();
}

// Hides the differing key types behind one function, so that rules with unrelated keys can share a
// table.
struct IdeRule {
  std::string name; // as stored; only its folded form is compared
  std::string key;
  std::function<bool(Action&, const NormalizedFilePath&)> run;
};

template <class K> IdeRule ideRule(std::string name, K key) {
  // Taken while building the entry, so the key's text can be reported later without running the
  // rule.
  std::string shown = key.show();
  return {std::move(name), std::move(shown),
          [key](Action& a, const NormalizedFilePath& f) { return givesValue(a, key, f); }};
}

// Built once on first use and constant afterwards, which keeps the pointers handed out by
// findIdeRule valid.
const std::vector<IdeRule>& ideRules() {
  static const std::vector<IdeRule> rules = {
      ideRule("typecheck", Core::TypeCheck{}),
      ideRule("getLocatedImports", Core::GetLocatedImports{}),
      ideRule("getmodsummary", Core::GetModSummary{}),
      ideRule("getmodsummarywithouttimestamps", Core::GetModSummaryWithoutTimestamps{}),
      ideRule("getparsedmodule", Core::GetParsedModule{}),
      ideRule("ghcsession", Core::GhcSession{}),
      ideRule("ghcsessiondeps", Core::GhcSessionDeps),
      ideRule("gethieast", Core::GetHieAst{}),
      ideRule("getFileContents", Core::GetFileContents{}),
  };
  return rules;
}

// Both sides are folded, so "TypeCheck" finds "typecheck" and "getfilecontents" finds
// "getFileContents". Null means that no entry matches.
const IdeRule* findIdeRule(const std::string& name) {
  std::string folded = foldCase(name);
  for (const auto& r : ideRules())
    if (foldCase(r.name) == folded) return &r;
  return nullptr;
}

} // namespace

std::optional<std::string> ideRuleNamed(const std::string& name) {
  if (const IdeRule* r = findIdeRule(name)) return r->key;
  return std::nullopt;
}

std::string waitForIdeRuleLabel(const WaitForIdeRule& r) {
  return "WaitForIdeRule " + r.rule + " Uri {getUri = " + pretty::showString(r.uri.getUri) + "}";
}

namespace {

using Core::Shake::IdeState;

std::stop_token shutdownOf(const IdeState& ide) {
  return ide.shakeExtras->shutdown.get_token();
}

// The value of a queued action. What the action raised is raised again here,
// for the request dispatch to report; a wait ended by the request's
// cancellation or the shutdown is a cancellation.
template <class T> Core::Shake::Stored<T> awaited(Core::Shake::ActionResult<T> r) {
  if (r.ok()) return std::move(r.value());
  if (r.failure().exception) std::rethrow_exception(r.failure().exception);
  throw vesk::graph::Cancelled();
}

template <class T>
Core::Shake::Stored<T> runQueued(const std::string& label, IdeState& ide, const lsp::LspEnv& ctx,
                                 std::function<T(Action&)> work) {
  return awaited(Core::Service::runAction<T>(label, ide, std::move(work), ctx.stopToken()));
}

// Keeps the order and any duplicates of the input.
Json keyTexts(const std::vector<vesk::graph::Key>& keys) {
  Json out = Json::array();
  for (const auto& k : keys)
    out.push_back(k.text());
  return out;
}

// The clean keys whose result's step field is the current step.
Json keysOfCurrentStep(const IdeState& ide, int vesk::graph::KeyResult::*field) {
  auto values = vesk::graph::getDatabaseValues(*ide.shakeDb);
  int step = vesk::graph::getDatabaseStep(*ide.shakeDb);
  std::vector<vesk::graph::Key> keys;
  // The result is tested before it is read, since a key may have none. With the current step at 7,
  // a clean key visited at 7 but built at 5 is listed for resultVisited and not for resultBuilt.
  for (const auto& v : values)
    if (v.status == vesk::graph::KeyStatus::Clean && v.result && (*v.result).*field == step)
      keys.push_back(v.key);
  return keyTexts(keys);
}

// Has no generic fallback, unlike the parser's visitor, so a new alternative does not compile
// until it is answered here. Bad input comes back as a PluginError, whereas cancellation and
// failures inside queued work leave as exceptions.
Outcome answer(lsp::LspEnv& ctx, IdeState& ide, const TestRequest& request) {
  using vesk::graph::KeyResult;
  return std::visit(
      Overload{
          [&](const BlockSeconds& r) -> Outcome {
            // Sent before the wait starts, so the client can learn that the request is now
            // blocking.
            ctx.sendNotification("tessel/blocking/request", r.seconds);
            if (!blockFor(r.seconds, ctx.stopToken(), shutdownOf(ide)))
              throw vesk::graph::Cancelled();
            return Json(nullptr);
          },
          [&](const GetInterfaceFilesDir& r) -> Outcome {
            auto file = Types::fromUri(lsp::toNormalizedUri(r.uri));
            // The file is captured by value, so the queued work holds no reference into this
            // frame.
            auto session = runQueued<std::shared_ptr<const GHC::HscEnvEq>>(
                "Test - GhcSession", ide, ctx,
                [file](Action& a) { return Core::Shake::use_(a, Core::GhcSession{}, file); });
            const auto& hiDir = session->hscEnv().hsc_dflags.hiDir;
            return hiDir ? Json(*hiDir) : Json(nullptr);
          },
          [&](const GetShakeSessionQueueCount&) -> Outcome {
            return Json(ide.shakeExtras->actionQueue.countQueue());
          },
          [&](const WaitForShakeQueue&) -> Outcome {
            // The wait takes a single token, so cancellation and shutdown are merged first; a
            // false return is then reported as a cancellation.
            EitherStop stop(ctx.stopToken(), shutdownOf(ide));
            if (!ide.shakeExtras->actionQueue.waitEmpty(stop.token()))
              throw vesk::graph::Cancelled();
            return Json(nullptr);
          },
          [&](const WaitForIdeRule& r) -> Outcome {
            auto file = Types::fromUri(lsp::toNormalizedUri(r.uri));
            // The optional separates two outcomes: empty means the name is not in the table, while
            // a present bool says whether the rule gave a value. The lookup runs inside the
            // action, so even an unknown name passes through the queue.
            auto ran = runQueued<std::optional<bool>>(
                waitForIdeRuleLabel(r), ide, ctx, [name = r.rule, file](Action& a) {
                  const IdeRule* rule = findIdeRule(name);
                  return rule ? std::optional<bool>(rule->run(a, file)) : std::nullopt;
                });
            // Tests for presence, not for the bool itself: a known rule that yields no value is
            // still a successful answer of false.
            if (!ran)
              return PluginError(
                  vesk::plugin::PluginInvalidParams{"Cannot parse ide rule: " + r.rule});
            return toJSON(WaitForIdeRuleResult{*ran});
          },
          [&](const GetBuildKeysVisited&) -> Outcome {
            return keysOfCurrentStep(ide, &KeyResult::resultVisited);
          },
          [&](const GetBuildKeysBuilt&) -> Outcome {
            return keysOfCurrentStep(ide, &KeyResult::resultBuilt);
          },
          [&](const GetBuildKeysChanged&) -> Outcome {
            return keysOfCurrentStep(ide, &KeyResult::resultChanged);
          },
          [&](const GetBuildEdgesCount&) -> Outcome {
            return Json(vesk::graph::countBuildEdges(vesk::graph::getDatabaseValues(*ide.shakeDb)));
          },
          [&](const GarbageCollectDirtyKeys& r) -> Outcome {
            // The age comes first in this call, the reverse of the order in the request's
            // "contents".
            auto keys = runQueued<std::vector<vesk::graph::Key>>(
                "garbage collect dirty", ide, ctx, [r](Action& a) {
                  return Core::Shake::garbageCollectDirtyKeysOlderThan(a, r.age, r.checkParents);
                });
            return keyTexts(keys);
          },
          [&](const GetStoredKeys&) -> Outcome {
            std::vector<vesk::graph::Key> keys;
            // The keys are copied out within the callback and turned into text only after it
            // returns.
            ide.shakeExtras->state.with([&](const Core::Shake::ValuesStore& store) {
              for (const auto& [k, _] : store)
                keys.push_back(k);
            });
            return keyTexts(keys);
          },
          [&](const GetFilesOfInterest&) -> Outcome {
            auto var = Core::Shake::getIdeGlobalState<Core::OfInterest::OfInterestVar>(ide);
            // A missing global state is raised as an exception carrying its message, not returned
            // as a PluginError.
            if (!var) throw std::runtime_error(var.error().message);
            Json out = Json::array();
            for (const auto& [file, _] : var.value().var->read())
              out.push_back(lsp::fromNormalizedFilePath(file));
            return out;
          },
          [&](const GetRebuildsCount&) -> Outcome {
            return Json(runQueued<std::int64_t>("get build count", ide, ctx, [](Action& a) {
              return Core::Rules::getRebuildCount(a);
            }));
          },
      },
      request);
}

} // namespace

PluginDescriptor plugin() {
  auto d = vesk::plugin::defaultPluginDescriptor<Env>(vesk::plugin::PluginId{"test"});
  d.pluginHandlers = vesk::plugin::mkPluginHandler<Env>(
      "test",
      [](lsp::LspEnv& ctx, const vesk::plugin::PluginId&, IdeState& ide,
         const Json& params) -> Outcome {
        // The parser's explanation is dropped here; the client gets the same fixed message
        // whatever part of the request was wrong.
        auto decoded = parseTestRequest(params);
        if (std::holds_alternative<std::string>(decoded))
          return PluginError(vesk::plugin::PluginInvalidParams{"Cannot parse request"});
        return answer(ctx, ide, std::get<TestRequest>(decoded));
      });
  return d;
}

// Builds a descriptor under the caller's id with one command that ignores its arguments. The wait
// is capped by clampedDelay, so in practice it ends when the request is cancelled or the server
// shuts down, and either one is raised as Cancelled.
PluginDescriptor blockCommandDescriptor(vesk::plugin::PluginId id) {
  // One delay of 2^63 - 1 microseconds, longer than any clock can count:
  // clamped as seconds, never converted as microseconds.
  constexpr double forever = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e6;
  auto d = vesk::plugin::defaultPluginDescriptor<Env>(std::move(id));
  d.pluginCommands.push_back(vesk::plugin::mkPluginCommand<Env, lsp::ExecuteCommandParams>(
      std::string(blockCommandId), "blocks forever",
      [forever](lsp::LspEnv& ctx, IdeState& ide, const lsp::ExecuteCommandParams&) -> Outcome {
        ctx.sendNotification("tessel/blocking/command", nullptr);
        if (!blockFor(forever, ctx.stopToken(), shutdownOf(ide))) throw vesk::graph::Cancelled();
        return Json(nullptr);
      }));
  return d;
}

} // namespace Ruvudizaraz::ODU::Plugin::Test
