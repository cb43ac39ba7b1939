// Build profiles. Keys are rows in id order; dependencies link to their rows.
#include "vesk-graph/Profile.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <unordered_map>

namespace vesk::graph {

namespace {

// Works byte by byte and copies all but five ASCII characters as they are, so UTF-8 sequences pass
// through whole. A key text of a<b comes out as a&lt;b.
std::string escapeHtml(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

std::string renderProfile(const ShakeDatabase& db) {
  auto values = getDatabaseValues(db);
  int step = getDatabaseStep(db);
  // Key ids are shared by the whole process and may have gaps here, so links go through the row
  // index instead of the id.
  std::unordered_map<std::uint32_t, std::size_t> row;
  for (std::size_t i = 0; i < values.size(); ++i)
    row[values[i].key.id()] = i;
  double total = 0;
  for (const auto& v : values)
    if (v.result) total += v.result->resultExecution;

  std::string out;
  out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Build profile</title>\n";
  out += "<style>body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
         "td,th{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}"
         "th{background:#eee}.Dirty{color:#a60}.Failed{color:#c00}.Running{color:#06c}"
         "td.n{text-align:right}</style>\n</head><body>\n";
  out += fmt::format("<h1>Build profile</h1>\n<p>Build step {}; {} keys; {:.3f} s of rule time; "
                     "{} dependency edges.</p>\n",
                     step, values.size(), total, countBuildEdges(values));
  out += "<table>\n<tr><th>#</th><th>Key</th><th>Status</th><th>Built</th><th>Changed</th>"
         "<th>Visited</th><th>Time (ms)</th><th>Dependencies</th></tr>\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    std::string status = toText(v.status);
    // The row index makes the anchor that dependency links point to, and the status text doubles
    // as the CSS class that colours the cell.
    out += fmt::format("<tr id=\"k{}\"><td class=\"n\">{}</td><td>{}</td><td class=\"{}\">{}</td>",
                       i, i, escapeHtml(v.key.text()), status, status);
    // Five empty cells follow the three already written, which keeps the row as wide as the eight
    // column header.
    if (!v.result) {
      out += "<td></td><td></td><td></td><td></td><td></td></tr>\n";
      continue;
    }
    const KeyResult& r = *v.result;
    // Execution time is held in seconds, so 0.0125 prints as 12.500 under the millisecond heading.
    out += fmt::format("<td class=\"n\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td>"
                       "<td class=\"n\">{:.3f}</td><td>",
                       r.resultBuilt, r.resultChanged, r.resultVisited, r.resultExecution * 1000);
    // Declared outside both loops so that separators also span groups: {a, b} and {c} print as a,
    // b, c.
    bool first = true;
    for (const auto& group : r.resultDeps)
      for (const Key& d : group) {
        if (!first) out += ", ";
        first = false;
        // A dependency with no row of its own is written as plain text, since a link would lead
        // nowhere.
        auto it = row.find(d.id());
        if (it != row.end())
          out += fmt::format("<a href=\"#k{}\">{}</a>", it->second, escapeHtml(d.text()));
        else
          out += escapeHtml(d.text());
      }
    out += "</td></tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

Result<void> writeProfile(const std::filesystem::path& path, const ShakeDatabase& db) {
  // Rendering comes before the open, which truncates: if it throws, the old file is still intact.
  std::string html = renderProfile(db);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return Error{"cannot open " + path.string() + " for writing"};
  file.write(html.data(), static_cast<std::streamsize>(html.size()));
  // Closing flushes the buffered bytes and records a failure in the stream, so the check below
  // covers both the write and the flush.
  file.close();
  if (!file) return Error{"cannot write " + path.string()};
  return {};
}

} // namespace vesk::graph
