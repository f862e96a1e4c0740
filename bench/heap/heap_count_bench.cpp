// What the heap counting adds to an allocation: the counting C++ operators against the C
// library's malloc and free called directly (which nothing counts), one size at a time, on
// one thread and on two threads sharing the counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "platform/heap/heap_count.h"

namespace {

// As the agent does; the operators count from the start either way.
const bool kCounting = tna::platform::CountHeapAllocations();

void BM_UncountedMallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_CountedNewDelete(benchmark::State& state) {
  if (!kCounting) state.SkipWithError("the counting did not take hold");
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

void BM_ReadHeapCounts(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tna::platform::ReadHeapCounts());
}

BENCHMARK(BM_UncountedMallocFree)->Arg(32)->Arg(512)->Arg(8192)->Threads(1)->Threads(2);
BENCHMARK(BM_CountedNewDelete)->Arg(32)->Arg(512)->Arg(8192)->Threads(1)->Threads(2);
BENCHMARK(BM_ReadHeapCounts);

}  // namespace

BENCHMARK_MAIN();
