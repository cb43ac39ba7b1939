/*
 * Recovers the rule type and file from an erased graph key, converts cutoff fingerprints to and
 * from tagged bytes, and recognises the missing-dependency exception.
 */
#include "Ruvudizaraz/ODU/Types/Shake.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Types {

std::optional<std::pair<std::type_index, lsp::NormalizedFilePath>>
fromKeyType(const vesk::graph::Key& key) {
  // A cross-cast between the two bases of the key value, which needs no knowledge of the rule key
  // type; other kinds of key give null.
  if (auto* q = dynamic_cast<const QKeyBase*>(&key.value()))
    return std::make_pair(q->ruleKeyType(), q->file());
  return std::nullopt;
}

std::string encodeShakeValue(const ShakeValue& v) {
  if (auto* r = std::get_if<ShakeResult>(&v)) return "r" + r->bytes;
  if (auto* s = std::get_if<ShakeStale>(&v)) return "s" + s->bytes;
  return {};
}

std::variant<ShakeValue, ShakeValueDecodeError> decodeShakeValue(std::string_view bytes) {
  // Unambiguous, since a ShakeResult with no bytes still encodes as "r".
  if (bytes.empty()) return ShakeValue(ShakeNoCutoff{});
  if (bytes[0] == 'r') return ShakeValue(ShakeResult{std::string(bytes.substr(1))});
  if (bytes[0] == 's') return ShakeValue(ShakeStale{std::string(bytes.substr(1))});
  return ShakeValueDecodeError{"Failed to parse shake value " + pretty::showString(bytes)};
}

std::string showShakeValue(const ShakeValue& v) {
  if (auto* r = std::get_if<ShakeResult>(&v)) return "ShakeResult " + pretty::showString(r->bytes);
  if (auto* s = std::get_if<ShakeStale>(&v)) return "ShakeStale " + pretty::showString(s->bytes);
  return "ShakeNoCutoff";
}

// The message reads key_, not the moved-from parameter; this relies on key_ being declared first.
BadDependency::BadDependency(std::string key)
    : key_(std::move(key)), message_("BadDependency " + pretty::showString(key_)) {}

bool isBadDependency(const std::exception_ptr& e) {
  // Rethrowing exposes the stored exception's type; e must not be null.
  try {
    std::rethrow_exception(e);
  } catch (const BadDependency&) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace Ruvudizaraz::ODU::Types
