// Reader of GHC 9.0.2's and 9.6.6's `.hi` binary formats (magic 33214052,
// version "9002" or "9066", which the file's header names).
// It decodes the header, the string dictionary and the symbol table, then the
// `ModIface` payload field by field. Value details (Core details, strictness,
// unfoldings), annotations, rules and the extensible fields are stepped over
// through the pointers GHC writes in front of them.
#pragma once

#include "ghc/Binary.hpp"
#include "ghc/IfaceSyntax.hpp"
#include "ghc/Name.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace ghc {

inline constexpr std::uint32_t kIfaceMagic64 = 0x1face64;
inline constexpr std::string_view kIfaceVersion9002 = "9002";
inline constexpr std::string_view kIfaceVersion9066 = "9066";

// The header of an interface file: magic number, version and way; 9.6 adds
// the source file's hash.
struct IfaceHeader {
  std::uint32_t magic = 0;
  std::string version;
  std::string way;
  Fingerprint srcHash; // zero for 9.0
};

// Reads only the header (to dispatch on the version or report a mismatch).
ReadResult<IfaceHeader> readIfaceHeader(std::span<const std::uint8_t> bytes,
                                        const std::string& file = {});

// Decodes a whole interface. Names are given their identities by `names`.
ReadResult<ModIface> decodeModIface(std::span<const std::uint8_t> bytes, NameCache& names,
                                    const std::string& file = {});

// Reads and decodes the file at `path`.
ReadResult<ModIface> readModIface(const std::string& path, NameCache& names);

// The interface's ABI hash (`mi_mod_hash`) from the first bytes of the file,
// without its dictionary, symbol table or payload: the reuse checks ask it of
// every home import. An interface whose module is not of a plain unit, or a
// signature's, is decoded whole.
ReadResult<Fingerprint> readIfaceAbiHash(const std::string& path);

} // namespace ghc
