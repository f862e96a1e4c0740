#pragma once

#include <string_view>

namespace tna::dashboard {

// The dashboard page (page.html beside this header), built into the program.
extern const std::string_view kPageHTML;
// What the page loads from the agent (assets/ beside this header): the history view's chart
// library and its style sheet, and the logo.
extern const std::string_view kChartScript;
extern const std::string_view kChartStyle;
extern const std::string_view kLogoSVG;

}  // namespace tna::dashboard
