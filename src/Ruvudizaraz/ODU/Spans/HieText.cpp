// Source texts of extended-interface files; see HieText.hpp.
#include "Ruvudizaraz/ODU/Spans/HieText.hpp"

#include "ghc/Positions.hpp"

#include <string>
#include <string_view>

namespace Ruvudizaraz::ODU::Spans {

GHC::TextOf hieSourceTexts(const std::shared_ptr<const ghc::HieFile>& file) {
  if (!file) return GHC::noTexts();
  struct Held {
    std::shared_ptr<const ghc::HieFile> file;
    ghc::SourceLines lines;
    std::string treePath;
  };
  // The compile step compiles the editor's text from a copy that opens with
  // a LINE pragma: the line after it is line 1 of the real file.
  std::string_view text = file->hie_hs_src;
  if (text.starts_with("{-# LINE 1 ")) {
    std::size_t eol = text.find('\n');
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
  }
  auto held = std::make_shared<Held>(Held{file, ghc::SourceLines(text), {}});
  if (file->hie_asts.getAsts.size() == 1) held->treePath = file->hie_asts.getAsts[0].first.str();
  return [held](std::string_view f) -> const ghc::SourceLines* {
    if (f == held->file->hie_hs_file || (!held->treePath.empty() && f == held->treePath))
      return &held->lines;
    return nullptr;
  };
}

const std::shared_ptr<const ghc::HieFile>& hieAstFile(const Core::HieAstResult& har) {
  return har.hieAst.file();
}

GHC::TextOf preferTexts(GHC::TextOf first, GHC::TextOf second) {
  return [first = std::move(first), second = std::move(second)](std::string_view f) {
    if (const auto* l = first(f)) return l;
    return second(f);
  };
}

} // namespace Ruvudizaraz::ODU::Spans
