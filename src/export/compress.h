#pragma once

#include <string>
#include <string_view>

namespace tna::export_ {

// `data` in snappy's block format (not the framed one), as remote write sends its requests.
std::string SnappyCompress(std::string_view data);

}  // namespace tna::export_
