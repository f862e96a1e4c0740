// The exports' work per collection and per scrape, on the test kit's busy desktop (ten probe
// results, six interfaces, one disk): building the series, the exposition text, the remote
// write request by the agent's own encoder and, beside it, by the protobuf library's generated
// code, and its snappy compression. Sizes are reported as counters.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "export/compress.h"
#include "export/exposition.h"
#include "export/remote_write.h"
#include "export/series.h"
#include "export/write_request.h"
#include "model/payload.h"
#include "support/payloads.h"
#ifdef TNA_BENCH_PROTOBUF
#include "export/remote_write.pb.h"
#endif

namespace tna::export_ {
namespace {

using tna::testing::BusyDesktop;

const Figures kFigures{.delivery = DeliveryFigures{.queue_depth = 0, .payloads_sent = 1440},
                       .remote_write = RemoteWriteFigures{.samples_sent = 100000}};

void BM_BuildSeries(benchmark::State& state) {
  const model::Payload p = BusyDesktop();
  size_t n = 0;
  for (auto _ : state) {
    SeriesSet s = BuildSeries(p, kFigures);
    n = s.series.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["series"] = static_cast<double>(n);
}
BENCHMARK(BM_BuildSeries);

void BM_RenderText(benchmark::State& state) {
  const SeriesSet s = BuildSeries(BusyDesktop(), kFigures);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = RenderText(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderText);

void BM_EncodeWriteRequest(benchmark::State& state) {
  const SeriesSet s = BuildSeries(BusyDesktop(), kFigures);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body = EncodeWriteRequest(s);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeWriteRequest);

#ifdef TNA_BENCH_PROTOBUF
// The same request built and serialized through the protobuf library.
void BM_EncodeWriteRequestProtobuf(benchmark::State& state) {
  const SeriesSet s = BuildSeries(BusyDesktop(), kFigures);
  size_t bytes = 0;
  for (auto _ : state) {
    prometheus::WriteRequest req;
    for (const Series& series : s.series) {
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
      sample->set_timestamp(s.timestamp_ms);
    }
    std::string body = req.SerializeAsString();
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeWriteRequestProtobuf);
#endif

void BM_SnappyCompress(benchmark::State& state) {
  const std::string body = EncodeWriteRequest(BuildSeries(BusyDesktop(), kFigures));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = SnappyCompress(body);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnappyCompress);

// What one collection costs the exports in dashboard mode with remote write on: series,
// request, compression and text.
void BM_WholeCollection(benchmark::State& state) {
  const model::Payload p = BusyDesktop();
  for (auto _ : state) {
    SeriesSet s = BuildSeries(p, kFigures);
    std::string body = SnappyCompress(EncodeWriteRequest(s));
    std::string text = RenderText(s);
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WholeCollection);

// One collection pushed to the receiver at $TNA_BENCH_RECEIVER (bench/export/run.sh starts
// nginx answering 204 there) through the agent's transport: encoding, compression and the
// HTTP exchange on a kept-alive loopback connection.
void BM_PushToLoopback(benchmark::State& state) {
  const char* url = std::getenv("TNA_BENCH_RECEIVER");
  if (!url) {
    state.SkipWithError("TNA_BENCH_RECEIVER is not set");
    return;
  }
  const SeriesSet s = BuildSeries(BusyDesktop(), kFigures);
  RemoteWriter w({.URL = url});
  for (auto _ : state) {
    w.Add(s);
    if (base::Error e = w.Push(base::Context::Background())) {
      state.SkipWithError(e.text().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PushToLoopback);

}  // namespace
}  // namespace tna::export_

BENCHMARK_MAIN();
