// Text forms of workspace protocol values.
#include "lsp/ProtocolWorkspace.hpp"

namespace lsp {

std::string_view show(FileChangeType t) {
  switch (t) {
  case FileChangeType::Created:
    return "FileChangeType_Created";
  case FileChangeType::Changed:
    return "FileChangeType_Changed";
  case FileChangeType::Deleted:
    return "FileChangeType_Deleted";
  }
  return "FileChangeType_Unknown";
}

} // namespace lsp
