// Fingerprint bytes, MD5 fingerprints and the module graph's extension.
#include "Ruvudizaraz/ODU/GHC/ModSummary.hpp"

#include "pretty/Show.hpp"

#include <array>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace Ruvudizaraz::ODU::GHC {

// Gives summaries their log text, guarded access to preprocessed text, and their place in the
// module graph. A graph node is identified by the key mkNodeKey derives from a summary, while
// extendMG adds the node itself.
std::string showLocatedModuleName(const LocatedModuleName& n, int precedence) {
  std::string span;
  if (auto* r = std::get_if<ghc::RealSrcSpan>(&n.span))
    span = fmt::format("{}:({},{})-({},{})", r->srcSpanFile.str(), r->srcSpanStartLine,
                       r->srcSpanStartCol, r->srcSpanEndLine, r->srcSpanEndCol);
  else
    span = ghc::unhelpfulSpanText(std::get<ghc::UnhelpfulSpan>(n.span));
  return pretty::showParen(precedence >= 11, "L " + span + " " + n.unLoc.moduleNameFS.str());
}

const std::string& msHsppBuf(const ModSummary& s) {
  if (!s.ms_hspp_buf)
    throw std::logic_error("use GetModSummary instead of GetModSummaryWithoutTimestamps");
  return *s.ms_hspp_buf;
}

// Only a boot file yields IsBoot; a signature file shares NotBoot with ordinary source.
NodeKey_Module mkNodeKey(const ModSummary& s) {
  return {ms_mod_name(s),
          s.ms_hsc_src == HscSource::HsBootFile ? IsBootInterface::IsBoot
                                                : IsBootInterface::NotBoot,
          s.ms_mod.moduleUnit.unitId};
}

// Takes the graph by value, so a caller that passes a copy keeps its own unchanged; the existing
// nodes are shared, not duplicated.
ModuleGraph extendMG(ModuleGraph graph, ModuleNode node) {
  graph.mg_mss.insert(graph.mg_mss.begin(), std::make_shared<const ModuleNode>(std::move(node)));
  return graph;
}

} // namespace Ruvudizaraz::ODU::GHC
