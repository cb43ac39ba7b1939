// The non-generic parts of rule evaluation: the cutoff decision and labels.
#include "Ruvudizaraz/ODU/Core/Shake/Rules.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

// Decides whether a recomputed rule counts as changed for its dependents, and supplies small
// helpers for the evaluation core. Only two results or two stale values are compared through
// `same`. A switch between the kinds is a difference even when the bytes match, so old "ab" as a
// result against new "ab" as stale gives ChangedRecomputeDiff.
vesk::graph::RunChanged
cutoffChange(const Types::ShakeValue& now, const std::optional<std::string>& old,
             const std::function<bool(const std::string&, const std::string&)>& same) {
  using vesk::graph::RunChanged;
  if (std::holds_alternative<Types::ShakeNoCutoff>(now)) return RunChanged::ChangedRecomputeDiff;
  if (!old) return RunChanged::ChangedRecomputeDiff;
  auto decoded = Types::decodeShakeValue(*old);
  if (auto* err = std::get_if<Types::ShakeValueDecodeError>(&decoded))
    throw std::logic_error(err->message);
  const auto& was = std::get<Types::ShakeValue>(decoded);
  if (auto* n = std::get_if<Types::ShakeResult>(&now))
    if (auto* o = std::get_if<Types::ShakeResult>(&was))
      return same(n->bytes, o->bytes) ? RunChanged::ChangedRecomputeSame
                                      : RunChanged::ChangedRecomputeDiff;
  if (auto* n = std::get_if<Types::ShakeStale>(&now))
    if (auto* o = std::get_if<Types::ShakeStale>(&was))
      return same(n->bytes, o->bytes) ? RunChanged::ChangedRecomputeSame
                                      : RunChanged::ChangedRecomputeDiff;
  return RunChanged::ChangedRecomputeDiff;
}

// The numbers follow the order of alternatives in Types::Value, so reordering those changes the
// labels.
std::string resultLabel(std::size_t valueIndex) {
  switch (valueIndex) {
  case 0:
    return "Success";
  case 1:
    return "Stale";
  default:
    return "Failed";
  }
}

// A version that is not a VFSVersion gives none, as an absent one does.
std::optional<std::int32_t> vfsVersion(const std::optional<FileVersion>& v) {
  if (!v) return std::nullopt;
  if (auto* b = std::get_if<VFSVersion>(&*v)) return b->version;
  return std::nullopt;
}

namespace detail {

void removeDirty(ShakeExtras& extras, const vesk::graph::Key& key) {
  extras.dirtyKeys.with([&](vesk::graph::KeySet& keys) { keys.erase(key); });
}

// Only builds the error; the caller throws it.
std::runtime_error noFileError(const std::string& keyText) {
  return std::runtime_error("Rule " + keyText +
                            " should always be called with the empty string for a file");
}

} // namespace detail

} // namespace Ruvudizaraz::ODU::Core::Shake
