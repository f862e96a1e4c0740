#include "export/compress.h"

#include <snappy.h>

namespace tna::export_ {

std::string SnappyCompress(std::string_view data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  out.shrink_to_fit();  // kept in the push buffer; snappy sized it for the worst case
  return out;
}

}  // namespace tna::export_
