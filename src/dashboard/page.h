#pragma once

#include <string_view>

namespace tna::dashboard {

// The dashboard page (page.html beside this header), built into the program.
extern const std::string_view kPageHTML;

}  // namespace tna::dashboard
