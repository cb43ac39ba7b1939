// Documentation values and their text forms; see Common.hpp.
#include "Ruvudizaraz/ODU/Spans/Common.hpp"

#include "pretty/Show.hpp"

namespace Ruvudizaraz::ODU::Spans {

namespace {

std::optional<std::string> shownText(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return pretty::showString(*s);
}

} // namespace

SpanDoc emptySpanDoc() {
  return SpanDoc{SpanDocText{{}, {}}};
}

const SpanDocUris& spanDocUris(const SpanDoc& d) {
  return std::visit([](const auto& x) -> const SpanDocUris& { return x.uris; }, d.doc);
}

std::string showSpanDocUris(const SpanDocUris& u, int precedence) {
  return pretty::showRecord("SpanDocUris",
                            {{"spanDocUriDoc", pretty::showMaybe(shownText(u.spanDocUriDoc))},
                             {"spanDocUriSrc", pretty::showMaybe(shownText(u.spanDocUriSrc))}},
                            precedence);
}

std::string showSpanDoc(const SpanDoc& d, int precedence) {
  std::vector<std::string> shown;
  std::string ctor;
  if (const auto* s = std::get_if<SpanDocString>(&d.doc)) {
    ctor = "SpanDocString";
    for (const auto& doc : s->docs)
      shown.push_back("HsDocString " + pretty::showString(doc));
  } else {
    ctor = "SpanDocText";
    for (const auto& t : std::get<SpanDocText>(d.doc).texts)
      shown.push_back(pretty::showString(t));
  }
  return pretty::showParen(precedence >= 11, ctor + " " + pretty::showList(shown) + " " +
                                                 showSpanDocUris(spanDocUris(d), 11));
}

std::vector<std::string> spanDocUrisToMarkdown(const SpanDocUris& u) {
  std::vector<std::string> out;
  if (u.spanDocUriDoc) out.push_back("[Documentation](" + *u.spanDocUriDoc + ")");
  if (u.spanDocUriSrc) out.push_back("[Source](" + *u.spanDocUriSrc + ")");
  return out;
}

} // namespace Ruvudizaraz::ODU::Spans
