// The remote write request through the protobuf library (lite runtime, generated code), in
// place of the agent's own encoder: built only by bench/export/protobuf_footprint.sh, to
// weigh what the library adds to the agent.
#include "export/write_request.h"
#include "remote_write.pb.h"

namespace tna::export_ {

std::string EncodeWriteRequest(const SeriesSet& set) {
  prometheus::WriteRequest req;
  for (const Series& series : set.series) {
    auto* ts = req.add_timeseries();
    auto* name = ts->add_labels();
    name->set_name("__name__");
    name->set_value(std::string(series.family->name));
    for (const Label& l : series.labels) {
      auto* label = ts->add_labels();
      label->set_name(std::string(l.name));
      label->set_value(l.value);
    }
    auto* sample = ts->add_samples();
    sample->set_value(series.value);
    sample->set_timestamp(set.timestamp_ms);
  }
  return req.SerializeAsString();
}

}  // namespace tna::export_
