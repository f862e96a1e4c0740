#pragma once

#include <string>
#include <string_view>

#include "export/series.h"

namespace tna::export_ {

inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// The series in Prometheus's text exposition format: each family under its HELP and TYPE
// lines, label values escaped, no time stamps (the scraper stamps what it reads).
std::string RenderText(const SeriesSet& set);

}  // namespace tna::export_
