#pragma once

#include <string>

#include "export/series.h"

namespace tna::export_ {

// The series as one remote write 1.0 WriteRequest in protobuf's wire form (before
// compression): one TimeSeries per series, labelled "__name__" first and then by name, with
// one sample at the set's time stamp.
std::string EncodeWriteRequest(const SeriesSet& set);

}  // namespace tna::export_
