// The URIs the client opened its documents under, kept as an IDE global, so
// that what is published about a document names it as the client spelt it
// ("a%28b%29.hs", "%c3%a9.hs", a raw space), not in our normal form: a
// client that matches URIs as strings finds it. A spelling stays after the
// document is closed, so that clearing its diagnostics reaches it too.
// Thread-safety: any thread.
#pragma once

#include "Ruvudizaraz/ODU/Core/Shake/Extras.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace Ruvudizaraz::ODU::Core::Shake {

struct ClientUris {
  struct Shared {
    std::mutex mutex;
    std::unordered_map<lsp::NormalizedUri, lsp::Uri> spellings;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// Remembers how the client spelt an opened document's URI.
void rememberClientUri(const ShakeExtras& extras, const lsp::Uri& uri);
// The client's spelling of the document, else the normal form's text.
lsp::Uri clientUri(const ShakeExtras& extras, const NormalizedUri& uri);

} // namespace Ruvudizaraz::ODU::Core::Shake
