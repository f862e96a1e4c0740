#include "write_request_decoder.h"

#include <snappy.h>

namespace tna::testing {

DecodedWriteRequest DecodeWriteRequest(std::string_view body) {
  DecodedWriteRequest d;
  std::string raw;
  if (!snappy::Uncompress(body.data(), body.size(), &raw)) {
    d.error = "not a snappy block";
    return d;
  }
  if (!d.request.ParseFromString(raw)) d.error = "not a WriteRequest";
  return d;
}

std::string LabelText(const prometheus::TimeSeries& ts) {
  std::string out;
  for (const auto& l : ts.labels()) {
    if (!out.empty()) out += ',';
    out += l.name() + "=" + l.value();
  }
  return out;
}

std::string LabelValue(const prometheus::TimeSeries& ts, std::string_view name) {
  for (const auto& l : ts.labels())
    if (l.name() == name) return l.value();
  return "";
}

}  // namespace tna::testing
