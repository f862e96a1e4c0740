/*
 * Writes a series set as text in one pass, with a header whenever the family differs from that of
 * the series before. It relies on each family's series standing side by side, as BuildSeries
 * arranges them.
 */
#include "export/exposition.h"

#include <charconv>
#include <cmath>

namespace tna::export_ {

namespace {

void AppendLabelValue(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out.push_back(c);
    }
  }
}

// Shortest text that reads back to the same double; Go's spellings of the special values.
void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room.
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
}

}  // namespace

std::string RenderText(const SeriesSet& set) {
  std::string out;
  out.reserve(set.series.size() * 128);
  const Family* family = nullptr;
  for (const Series& s : set.series) {
    if (s.family != family) {
      family = s.family;
      out.append("# HELP ").append(family->name).append(" ").append(family->help);
      out.append("\n# TYPE ").append(family->name);
      out.append(family->kind == MetricKind::kCounter ? " counter\n" : " gauge\n");
    }
    out.append(family->name);
    if (!s.labels.empty()) {
      // The brace is written in place of the first comma, so a series without labels gets no
      // braces.
      char sep = '{';
      for (const Label& l : s.labels) {
        out.push_back(sep);
        out.append(l.name).append("=\"");
        AppendLabelValue(out, l.value);
        out.push_back('"');
        sep = ',';
      }
      out.push_back('}');
    }
    out.push_back(' ');
    AppendValue(out, s.value);
    out.push_back('\n');
  }
  return out;
}

}  // namespace tna::export_
