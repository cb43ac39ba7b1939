/*
 * Turns a priority and a text into one log record.
 */
#include "vesk-plugin-api/Logger.hpp"

namespace vesk::plugin {

std::string_view showPriority(Priority p) {
  switch (p) {
  case Priority::Debug:
    return "Debug";
  case Priority::Info:
    return "Info";
  case Priority::Warning:
    return "Warning";
  case Priority::Error:
    return "Error";
  }
  // Reached only by a value outside the enumerators.
  return "Error";
}

Logger noLogging() {
  return {[](Priority, const std::string&) {}};
}

std::string formatRecord(Priority p, std::string_view text) {
  std::string out;
  // Sixteen covers the fixed parts: the longest name, "Warning", needs 11 with brackets, space and
  // newline.
  out.reserve(text.size() + 16);
  out += '[';
  out += showPriority(p);
  out += "] ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

} // namespace vesk::plugin
