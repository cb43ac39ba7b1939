// The non-generic plugin-facing forms: paths and positions.
#include "Ruvudizaraz/ODU/Core/PluginUtils.hpp"

namespace Ruvudizaraz::ODU::Core::PluginUtils {

namespace {
// Turns an empty optional into PluginInvalidUserState carrying what, the name of the mapping that
// had no answer, so the error tells which direction failed.
template <class T> PluginResult<T> orState(std::optional<T> v, const char* what) {
  if (v) return std::move(*v);
  return PluginError(vesk::plugin::PluginInvalidUserState{what});
}
} // namespace

PluginResult<std::string> uriToFilePathE(const lsp::Uri& uri) {
  if (auto p = Types::uriToFilePathPrime(uri)) return *p;
  return PluginError(
      vesk::plugin::PluginInvalidParams{"uriToFilePath' failed. Uri:" + lsp::show(uri)});
}

// Only an exact answer counts as success: a position inside text that a later edit replaced has
// mere bounds, which toCurrentPosition drops, and so ends as an error here.
PluginResult<lsp::Position> toCurrentPositionE(const PositionMapping& m, const lsp::Position& p) {
  return orState(toCurrentPosition(m, p), "toCurrentPosition");
}
PluginResult<lsp::Position> fromCurrentPositionE(const PositionMapping& m, const lsp::Position& p) {
  return orState(fromCurrentPosition(m, p), "fromCurrentPosition");
}
// Both ends must map exactly; one end inside replaced text is enough to fail the whole range.
PluginResult<lsp::Range> toCurrentRangeE(const PositionMapping& m, const lsp::Range& r) {
  return orState(toCurrentRange(m, r), "toCurrentRange");
}
PluginResult<lsp::Range> fromCurrentRangeE(const PositionMapping& m, const lsp::Range& r) {
  return orState(fromCurrentRange(m, r), "fromCurrentRange");
}
// The mapping functions already answer an optional, so the MT forms pass it through unchanged and
// carry no reason for an empty answer.
std::optional<lsp::Position> toCurrentPositionMT(const PositionMapping& m, const lsp::Position& p) {
  return toCurrentPosition(m, p);
}
std::optional<lsp::Position> fromCurrentPositionMT(const PositionMapping& m,
                                                   const lsp::Position& p) {
  return fromCurrentPosition(m, p);
}
std::optional<lsp::Range> toCurrentRangeMT(const PositionMapping& m, const lsp::Range& r) {
  return toCurrentRange(m, r);
}
std::optional<lsp::Range> fromCurrentRangeMT(const PositionMapping& m, const lsp::Range& r) {
  return fromCurrentRange(m, r);
}

} // namespace Ruvudizaraz::ODU::Core::PluginUtils
