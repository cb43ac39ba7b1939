// Fingerprint bytes, MD5 fingerprints and the module graph's extension.
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"

#include "pretty/Show.hpp"

#include <array>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace Ruvudizaraz::ODU::GHC {

std::string fingerprintToBS(const Fingerprint& fp) {
  std::string out(16, '\0');
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<char>((fp.hi >> (8 * i)) & 0xff);
    out[8 + i] = static_cast<char>((fp.lo >> (8 * i)) & 0xff);
  }
  return out;
}

Fingerprint fingerprintString(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_md5(), nullptr);
  Fingerprint fp;
  for (int i = 0; i < 8; ++i) {
    fp.hi = (fp.hi << 8) | digest[i];
    fp.lo = (fp.lo << 8) | digest[8 + i];
  }
  return fp;
}

std::string showLocatedModuleName(const LocatedModuleName& n, int precedence) {
  std::string span;
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&n.span))
    span = fmt::format("{}:({},{})-({},{})", r->srcSpanFile.str(), r->srcSpanStartLine,
                       r->srcSpanStartCol, r->srcSpanEndLine, r->srcSpanEndCol);
  else
    span = ghc::unhelpfulSpanText(std::get<ghc::UnhelpfulSpan>(n.span));
  return pretty::showParen(precedence >= 11, "L " + span + " " + n.unLoc.moduleNameFS.str());
}

ModuleGraph extendMG(ModuleGraph graph, ModuleNode node) {
  graph.mg_mss.insert(graph.mg_mss.begin(), std::move(node));
  return graph;
}

} // namespace Ruvudizaraz::ODU::GHC
