#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/remote_write.pb.h"

namespace tna::testing {

// A remote write body read back with the real snappy and protobuf libraries; `error` says why
// it could not be.
struct DecodedWriteRequest {
  std::string error;
  prometheus::WriteRequest request;
};
DecodedWriteRequest DecodeWriteRequest(std::string_view body);

// The label set of a time series as "name=value,name=value", in the order sent.
std::string LabelText(const prometheus::TimeSeries& ts);
// The value of the label `name`, or "".
std::string LabelValue(const prometheus::TimeSeries& ts, std::string_view name);

}  // namespace tna::testing
