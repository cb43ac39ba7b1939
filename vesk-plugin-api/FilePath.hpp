// A request's document as a file of the build, in the handlers' error form.
#pragma once

#include "lsp/Uri.hpp"
#include "vesk-plugin-api/PluginError.hpp"

#include <variant>

namespace vesk::plugin {

// The normalized path of a file URI; PluginInvalidParams for a URI of
// another scheme (an unsaved editor buffer, for instance).
std::variant<PluginError, lsp::NormalizedFilePath> getNormalizedFilePathE(const lsp::Uri& uri);

} // namespace vesk::plugin
