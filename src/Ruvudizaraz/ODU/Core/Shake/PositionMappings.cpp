// Document position mappings.
#include "Ruvudizaraz/ODU/Core/Shake/PositionMappings.hpp"

namespace Ruvudizaraz::ODU::Core::Shake {

// Keeps, per document, a version-ordered table in which each version holds the delta from the
// version before it and a mapping to the newest one. An update adds one version, drops the
// unreferenced old ones and rebuilds the mappings that versionMapping later hands out. Texts live
// in a separate table, so closing a document has to clear both.
void updatePositionMapping(ShakeExtras& extras, const NormalizedUri& uri, std::int32_t version,
                           const std::vector<ContentChange>& changes, std::string_view textBefore) {
  // An empty change list still records the version, with a delta that moves nothing.
  PositionDelta delta = changes.empty() ? idDelta() : mkDelta(changes, textBefore);
  extras.positionMapping.with([&](PositionMappings& all) {
    auto& versions = all[uri];
    versions.insert_or_assign(version, std::pair{std::move(delta), zeroMapping()});
    // Keep the newest version and every version from the oldest one a stored
    // value of this document belongs to.
    std::int32_t keepFrom = versions.rbegin()->first;
    // With versions 3 to 7 kept and 5 the oldest one referenced, 3 and 4 go. With no references
    // only 7 stays.
    extras.versionRefs.with([&](auto& refs) {
      auto it = refs.find(uri);
      if (it != refs.end() && !it->second.empty())
        keepFrom = std::min(keepFrom, it->second.begin()->first);
    });
    versions.erase(versions.begin(), versions.lower_bound(keepFrom));
    PositionMapping acc = zeroMapping();
    // Walks from newest to oldest. For versions 1, 2, 3 with deltas d1, d2, d3, version 3 gets the
    // zero mapping, 2 gets d3, and 1 gets d2 followed by d3.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      it->second.second = acc;
      acc = PositionMapping{composeDelta(acc.delta, it->second.first)};
    }
  });
}

void rememberDocumentText(ShakeExtras& extras, const NormalizedUri& uri, lsp::Rope text) {
  extras.documentTexts.with([&](auto& all) { all.insert_or_assign(uri, std::move(text)); });
}

std::string rememberedDocumentText(ShakeExtras& extras, const NormalizedUri& uri) {
  return extras.documentTexts.with([&](const auto& all) {
    auto it = all.find(uri);
    return it == all.end() ? std::string() : it->second.toString();
  });
}

void closePositionMapping(ShakeExtras& extras, const NormalizedUri& uri) {
  extras.positionMapping.with([&](PositionMappings& all) { all.erase(uri); });
  extras.documentTexts.with([&](auto& all) { all.erase(uri); });
}

std::optional<PositionMapping> versionMapping(const PositionMappings& mappings,
                                              const NormalizedFilePath& file,
                                              const std::optional<FileVersion>& version) {
  if (!version) return zeroMapping();
  const auto* b = std::get_if<VFSVersion>(&*version);
  if (!b) return zeroMapping();
  // A document with no mappings (closed, or never open) has not moved.
  auto doc = mappings.find(file.uri);
  if (doc == mappings.end()) return zeroMapping();
  auto v = doc->second.find(b->version);
  // None here differs from the zero mapping above: the document has moved on, and the deltas from
  // this version are gone.
  if (v == doc->second.end()) return std::nullopt;
  return v->second.second;
}

std::optional<PositionMapping> versionMapping(ShakeExtras& extras, const NormalizedFilePath& file,
                                              const std::optional<FileVersion>& version) {
  return extras.positionMapping.with(
      [&](const PositionMappings& m) { return versionMapping(m, file, version); });
}

std::size_t positionMappingVersions(ShakeExtras& extras, const NormalizedUri& uri) {
  return extras.positionMapping.with([&](const PositionMappings& m) -> std::size_t {
    auto it = m.find(uri);
    return it == m.end() ? 0 : it->second.size();
  });
}

} // namespace Ruvudizaraz::ODU::Core::Shake
