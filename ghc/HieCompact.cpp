// The `.hie` file kept as bytes; see HieCompact.hpp.
#include "ghc/HieCompact.hpp"

#include "ghc/HieRead.hpp"

namespace ghc {

ReadResult<std::shared_ptr<const CompactHie>> CompactHie::read(const std::string& path,
                                                               std::shared_ptr<NameCache> names) {
  auto bytes = readFileBytes(path);
  if (!bytes) return bytes.error();
  return std::make_shared<const CompactHie>(path, std::move(bytes).value(), std::move(names));
}

CompactHie::CompactHie(std::string path, std::vector<std::uint8_t> bytes,
                       std::shared_ptr<NameCache> names)
    : path_(std::move(path)), bytes_(std::move(bytes)), names_(std::move(names)) {}

ReadResult<std::shared_ptr<const HieFile>> CompactHie::decode() const {
  // Decoding under the lock: readers that come together share one decode.
  std::lock_guard lock(mutex_);
  if (auto held = decoded_.lock()) return held;
  auto read = readHieFileFromBytes(bytes_, path_, *names_);
  if (!read) return read.error();
  auto file = std::make_shared<const HieFile>(std::move(read).value().hie_file_result);
  decoded_ = file;
  return file;
}

} // namespace ghc
