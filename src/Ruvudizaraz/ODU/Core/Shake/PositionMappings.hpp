// Per open document, one position mapping per version the editor sent, each
// moving positions of that version to the newest. Versions older than the
// oldest one a stored value still belongs to are dropped, and a closed
// document's mappings go with it, so the table stays bounded while typing.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvudizaraz::ODU::Core::Shake {

// Records version `version` of the document, produced from the one before by
// `changes`; `textBefore` is read only for a whole-document change.
void updatePositionMapping(ShakeExtras& extras, const NormalizedUri& uri, std::int32_t version,
                           const std::vector<ContentChange>& changes, std::string_view textBefore);

// The document's newest text as the notifications so far left it (`text`
// on open and after each change), and what was kept (empty if nothing).
void rememberDocumentText(ShakeExtras& extras, const NormalizedUri& uri, lsp::Rope text);
std::string rememberedDocumentText(ShakeExtras& extras, const NormalizedUri& uri);

// Forgets the document's mappings and text (on close).
void closePositionMapping(ShakeExtras& extras, const NormalizedUri& uri);

// The mapping of one version of the file's document: zeroMapping for no
// version, a modification time or a document with no mappings (closed);
// none for a version of a document that is no longer kept, whose positions
// cannot be mapped.
std::optional<PositionMapping> versionMapping(const PositionMappings& mappings,
                                              const NormalizedFilePath& file,
                                              const std::optional<FileVersion>& version);
std::optional<PositionMapping> versionMapping(ShakeExtras& extras, const NormalizedFilePath& file,
                                              const std::optional<FileVersion>& version);

// How many versions are kept for the document.
std::size_t positionMappingVersions(ShakeExtras& extras, const NormalizedUri& uri);

} // namespace Ruvudizaraz::ODU::Core::Shake
