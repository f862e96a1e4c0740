// Cost of the cache operations against the number of records, with a send that succeeds
// (or fails) in-process, so only reading, decoding, encoding and file work are measured.
#include <benchmark/benchmark.h>

#include "cache/queue.h"
#include "fixture.h"

namespace tna::bench {
namespace {

// A queue new to the file counts every record; one that counted before answers from its memo.
void CountWith(benchmark::State& state, bool fresh_queue) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir("tna-cache-bench");
  const std::string path = dir.File("agent-cache.jsonl");
  const std::string content = CacheContent(n);
  WriteText(path, content);
  cache::Queue kept(path);
  (void)kept.Len();
  for (auto _ : state) {
    int64_t len = fresh_queue ? cache::Queue(path).Len() : kept.Len();
    if (len != n) state.SkipWithError("wrong length");
    benchmark::DoNotOptimize(len);
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}

void BM_Len(benchmark::State& state) { CountWith(state, true); }
void BM_LenRemembered(benchmark::State& state) { CountWith(state, false); }
BENCHMARK(BM_Len)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_LenRemembered)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// `failing_every`: 0 sends everything (the file is removed); 1 keeps everything (a full
// rewrite with its syncs).
void FlushWith(benchmark::State& state, int failing_every) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir("tna-cache-bench");
  const std::string path = dir.File("agent-cache.jsonl");
  const std::string content = CacheContent(n);
  cache::Queue q(path);
  int64_t calls = 0;
  auto send = [&](const base::Context&, const model::Payload&) {
    ++calls;
    return failing_every && calls % failing_every == 0 ? base::Error("refused") : base::Error();
  };
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    state.PauseTiming();
    WriteText(path, content);
    state.ResumeTiming();
    auto [sent, err] = q.Flush(ctx, send);
    benchmark::DoNotOptimize(sent);
    if (failing_every == 0 && (sent != n || err))
      state.SkipWithError("flush did not send everything");
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FlushAllSent(benchmark::State& state) { FlushWith(state, 0); }
void BM_FlushAllKept(benchmark::State& state) { FlushWith(state, 1); }

// The collector does not answer: the first send ends the flush and the file stays as it is.
void BM_FlushSilent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir("tna-cache-bench");
  const std::string path = dir.File("agent-cache.jsonl");
  const std::string content = CacheContent(n);
  WriteText(path, content);
  cache::Queue q(path);
  int64_t calls = 0;
  auto send = [&](const base::Context&, const model::Payload&) {
    ++calls;
    return base::Error("no answer", base::ErrorKind::kNoAnswer);
  };
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    auto [sent, err] = q.Flush(ctx, send);
    benchmark::DoNotOptimize(sent);
  }
  if (calls != state.iterations() || std::filesystem::file_size(path) != content.size())
    state.SkipWithError("the flush went past the first record or changed the file");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FlushAllSent)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_FlushAllKept)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK(BM_FlushSilent)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Enqueue(benchmark::State& state) {
  ScratchDir dir("tna-cache-bench");
  cache::Queue q(dir.File("data/agent-cache.jsonl"));
  const model::Payload p = SamplePayload(1);
  for (auto _ : state) {
    if (base::Error err = q.Enqueue(p)) state.SkipWithError(err.text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Enqueue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tna::bench

BENCHMARK_MAIN();
