// Encoding and decoding one representative payload (the test kit's busy desktop), beside
// nlohmann/json's dump() and parse() of the same document, and the first decoder
// (nlohmann/json) that the tests keep as the reference.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "model/reference_decoder.h"
#include "support/payloads.h"

namespace tna::model {
namespace {

using tna::testing::BusyDesktop;

std::string BusyDesktopText() {
  auto text = EncodePayload(BusyDesktop());
  if (!text) std::abort();
  return *text;
}

void BM_EncodePayload(benchmark::State& state) {
  Payload p = BusyDesktop();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = EncodePayload(p);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePayload);

// The cache and the dashboard append into a buffer they keep.
void BM_AppendPayloadReusedBuffer(benchmark::State& state) {
  Payload p = BusyDesktop();
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(AppendPayload(out, p));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(out.size() * state.iterations()));
}
BENCHMARK(BM_AppendPayloadReusedBuffer);

void BM_NlohmannDump(benchmark::State& state) {
  nlohmann::json doc = nlohmann::json::parse(BusyDesktopText());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = doc.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDump);

// `decode` turns the text into a payload; the result must equal the reference decoder's.
template <class Decode>
void DecodeWith(benchmark::State& state, Decode&& decode) {
  const std::string text = BusyDesktopText();
  auto mine = decode(text);
  auto want = reference::DecodePayload(text);
  if (!mine || !want || *mine != *want) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  for (auto _ : state) {
    auto p = decode(text);
    if (!p) state.SkipWithError(p.error().text().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}

// The first decoder: nlohmann/json's document, then the records filled from it.
void BM_ReferenceDecodePayload(benchmark::State& state) {
  DecodeWith(state, [](std::string_view t) { return reference::DecodePayload(t); });
}
BENCHMARK(BM_ReferenceDecodePayload);

// One-off decoding: a new parser per call.
void BM_DecodePayload(benchmark::State& state) {
  DecodeWith(state, [](std::string_view t) { return DecodePayload(t); });
}
BENCHMARK(BM_DecodePayload);

// The cache's reading: one decoder for every record of a pass.
void BM_PayloadDecoderKept(benchmark::State& state) {
  // The parser's kernel for this processor (SIMDJSON_FORCE_IMPLEMENTATION picks another).
  state.SetLabel(simdjson::get_active_implementation()->name());
  PayloadDecoder decoder;
  DecodeWith(state, [&](std::string_view t) { return decoder.Decode(t); });
}
BENCHMARK(BM_PayloadDecoderKept);

// The depth count: whether a record decodes, nothing built.
void BM_PayloadDecoderCheck(benchmark::State& state) {
  const std::string text = BusyDesktopText();
  PayloadDecoder decoder;
  for (auto _ : state) {
    bool ok = decoder.Decodes(text);
    if (!ok) state.SkipWithError("does not decode");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_PayloadDecoderCheck);

// The parse step alone, which the reference decoder runs before filling the records.
void BM_NlohmannParse(benchmark::State& state) {
  std::string text = BusyDesktopText();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
}  // namespace tna::model

BENCHMARK_MAIN();
