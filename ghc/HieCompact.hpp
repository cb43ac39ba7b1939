// A `.hie` file held as its bytes and decoded when read. The bytes are a few
// percent of the decoded file's size, so a module whose AST nobody is reading
// costs little; a decoded file still in use is shared, not decoded again.
// Thread-safe: any number of threads may read one value.
#pragma once

#include "ghc/Binary.hpp"
#include "ghc/HieTypes.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ghc {

class CompactHie {
public:
  // The file's bytes; names are interned in `names` when it is decoded.
  static ReadResult<std::shared_ptr<const CompactHie>> read(const std::string& path,
                                                            std::shared_ptr<NameCache> names);
  CompactHie(std::string path, std::vector<std::uint8_t> bytes, std::shared_ptr<NameCache> names);

  // The decoded file: the one a reader still holds, else decoded anew.
  ReadResult<std::shared_ptr<const HieFile>> decode() const;

  const std::string& path() const { return path_; }
  std::size_t byteSize() const { return bytes_.size(); }

private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<NameCache> names_;
  mutable std::mutex mutex_;
  mutable std::weak_ptr<const HieFile> decoded_;
};

} // namespace ghc
