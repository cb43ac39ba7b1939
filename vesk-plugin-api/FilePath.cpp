/*
 * A failed conversion becomes an error value carrying the URI's text, so callers branch on the
 * variant instead of catching.
 */
#include "vesk-plugin-api/FilePath.hpp"

namespace vesk::plugin {

std::variant<PluginError, lsp::NormalizedFilePath> getNormalizedFilePathE(const lsp::Uri& uri) {
  if (auto path = lsp::uriToNormalizedFilePath(lsp::toNormalizedUri(uri))) return *path;
  return PluginError(
      PluginInvalidParams{"uriToNormalizedFilePath failed for uri: " + lsp::show(uri)});
}

} // namespace vesk::plugin
