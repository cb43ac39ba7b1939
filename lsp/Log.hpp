// The library's own log messages: a severity and a text, handed to a sink
// that the embedding program supplies (the library never prints).
#pragma once

#include <functional>
#include <string>

namespace lsp {

enum class Severity { Debug, Info, Warning, Error };

struct LogMessage {
  Severity severity;
  std::string text;
};

// Called from the library's threads; must be safe to call concurrently.
using LogSink = std::function<void(const LogMessage&)>;

} // namespace lsp
