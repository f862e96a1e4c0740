// The history store's costs at the default settings with 20 targets:
//   tna_history_bench [benchmark flags]     write CPU per collection, query times
//   tna_history_bench --year <file>         fills <file> with a year at one collection a
//                                           minute ending now, and prints its size
//   tna_history_bench --memory              resident memory while 100,000 collections are
//                                           written at speed through the writer's thread
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/query.h"
#include "history/store.h"
#include "history/writer.h"
#include "platform/heap/heap_release.h"

namespace {

using namespace tna::history;

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A collection of the default configuration's kinds, 20 targets: 6 pings, 4 DNS names, 8
// web sites, 1 TCP port, 1 download. Every tenth minute one site fails; every day the name
// service fails for a quarter of an hour, which the diagnosis blames.
CollectionRecord Collection(int64_t t) {
  CollectionRecord rec{.time = t, .verdict = t % kDay < 900 ? "dns" : "ok"};
  const auto jitter = [t](int i) { return static_cast<double>((t / 60 + i * 7) % 13); };
  for (int i = 0; i < 6; ++i) {
    ResultFigures r{.type = "ping",
                    .name = "ping" + std::to_string(i),
                    .target = "192.0.2." + std::to_string(i),
                    .success = true};
    r.values[kLatency] = ToStored(kLatency, 8 + jitter(i) + 0.123);
    r.values[kPacketLoss] = 0;
    r.values[kJitter] = ToStored(kJitter, 0.4 + jitter(i) / 10);
    rec.results.push_back(r);
  }
  for (int i = 0; i < 4; ++i) {
    ResultFigures r{.type = "dns",
                    .name = "dns" + std::to_string(i),
                    .target = "name" + std::to_string(i) + ".example",
                    .success = true};
    r.values[kResponseTime] = ToStored(kResponseTime, 3 + jitter(i));
    rec.results.push_back(r);
  }
  for (int i = 0; i < 8; ++i) {
    const bool ok = !(i == 3 && t % 600 < 60);
    ResultFigures r{.type = "http",
                    .name = "site" + std::to_string(i),
                    .target = "https://site" + std::to_string(i) + ".example/",
                    .success = ok};
    if (ok) {
      r.values[kConnectTime] = ToStored(kConnectTime, 12 + jitter(i));
      r.values[kTotalTime] = ToStored(kTotalTime, 180 + 3 * jitter(i));
    }
    rec.results.push_back(r);
  }
  ResultFigures tcp{.type = "tcp", .name = "ssh", .target = "192.0.2.9:22", .success = true};
  tcp.values[kConnectTime] = ToStored(kConnectTime, 1.5 + jitter(1) / 10);
  rec.results.push_back(tcp);
  ResultFigures speed{
      .type = "speed", .name = "download", .target = "https://dl.example/f", .success = true};
  speed.values[kTotalTime] = ToStored(kTotalTime, 900 + jitter(2));
  speed.values[kThroughput] = ToStored(kThroughput, 91.7 + jitter(3));
  speed.values[kLoadedLatency] = ToStored(kLoadedLatency, 35 + jitter(4));
  rec.results.push_back(speed);
  rec.load_centi = 37;
  rec.memory_used = int64_t{5} << 30;
  rec.agent_memory = 3 << 20;
  rec.delivery = Delivery::kSent;
  return rec;
}

std::string Temp(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void Remove(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// Steady state: two days of raw collections already there, one collection a minute, so the
// rollups and retention run as often as in the agent. With `release`, also what the writer
// does after each collection: the connection's page cache and the heap's free pages handed
// back.
void BM_WriteCollection(benchmark::State& state, bool release) {
  const std::string path = Temp("tna-history-bench-write.db");
  Remove(path);
  Settings s{.path = path};
  auto store = Store::Open(s);
  if (!store) return state.SkipWithError(store.error().text().c_str());
  int64_t t = UnixNow() / 3600 * 3600 - 2 * kDay;
  for (int i = 0; i < 2 * 24 * 60; ++i, t += 60) (void)store->Write(Collection(t));
  for (auto _ : state) {
    if (tna::base::Error err = store->Write(Collection(t))) state.SkipWithError(err.text().c_str());
    if (release) {
      store->ReleaseMemory();
      tna::platform::ReleaseFreeHeap();
    }
    t += 60;
  }
  state.SetItemsProcessed(state.iterations());
  Remove(path);
}
BENCHMARK_CAPTURE(BM_WriteCollection, store, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteCollection, and_release, true)->Unit(benchmark::kMicrosecond);

// Queries of the year file (--year makes it), each with its own read-only connection as the
// dashboard opens one per request.
void BM_Query(benchmark::State& state, int64_t span, bool one_target) {
  const char* year = std::getenv("TNA_HISTORY_YEAR");
  if (!year) return state.SkipWithError("set TNA_HISTORY_YEAR to the file --year made");
  Settings s{.path = year};
  auto newest = Database::Open(year, {.read_only = true});
  if (!newest) return state.SkipWithError(newest.error().text().c_str());
  const int64_t now = *newest->QueryInt("SELECT max(t) FROM collections");
  QueryRequest req{.from = now - span, .to = now};
  if (one_target) req.name = "site3";
  size_t bytes = 0;
  for (auto _ : state) {
    auto answer = AnswerFromFile(s, req, now);
    if (!answer) return state.SkipWithError(answer.error().text().c_str());
    bytes = answer->size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Query, day_one_target, kDay, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, week_one_target, 7 * kDay, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, month_one_target, 30 * kDay, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, week_all_targets, 7 * kDay, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Query, month_all_targets, 30 * kDay, false)->Unit(benchmark::kMillisecond);

int Year(const std::string& path) {
  Remove(path);
  Settings s{.path = path};
  auto store = Store::Open(s);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().text().c_str());
    return 1;
  }
  const int64_t end = UnixNow() / 60 * 60;
  const auto started = std::chrono::steady_clock::now();
  for (int64_t t = end - 365 * kDay; t <= end; t += 60) {
    if (tna::base::Error err = store->Write(Collection(t))) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      return 1;
    }
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto used = store->UsedBytes();
  std::printf(
      "a year, one collection a minute, 20 targets: %s: %.1f MiB used, file %.1f MiB "
      "(+ log %.1f MiB), written in %.0f s\n",
      path.c_str(), used ? *used / 1048576.0 : -1, std::filesystem::file_size(path) / 1048576.0,
      std::filesystem::exists(path + "-wal") ? std::filesystem::file_size(path + "-wal") / 1048576.0
                                             : 0.0,
      secs);
  for (const char* table : {"collections", "results", "rollup_5m", "rollup_1h", "verdicts"}) {
    auto rows = Database::Open(path, {.read_only = true});
    if (!rows) continue;
    std::printf(
        "  %-12s %lld rows\n", table,
        static_cast<long long>(
            rows->QueryInt((std::string("SELECT count(*) FROM ") + table).c_str()).value_or(-1)));
  }
  return 0;
}

// Resident memory, from /proc/self/status.
long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Anonymous (heap, stacks) and file-backed (code, the log's index) resident memory.
std::string Breakdown() {
  std::ifstream in("/proc/self/status");
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssFile:", 0) == 0 ||
        line.rfind("RssShmem:", 0) == 0) {
      if (!out.empty()) out += ", ";
      out += line.substr(0, line.find(':')) + " " +
             std::to_string(std::stol(line.substr(line.find(':') + 1))) + " KiB";
    }
  }
  return out;
}

int Memory() {
  const std::string path = Temp("tna-history-bench-memory.db");
  Remove(path);
  // The records are made before the baseline so that only the history's own memory counts.
  const long before = RssKiB();
  std::printf("before the history: %ld KiB resident (%s)\n", before, Breakdown().c_str());
  {
    Writer w(Settings{.path = path});
    int64_t t = UnixNow() / 3600 * 3600 - 100000 * 60;
    for (int n = 1; n <= 100000; ++n, t += 60) {
      w.Add(Collection(t));
      // At speed, yet never dropping one: the writer takes each before the next comes.
      if (n % 4 == 0) w.Drain();
      if (n == 1000 || n == 10000 || n == 25000 || n == 50000 || n == 75000 || n == 100000) {
        w.Drain();
        std::printf("after %6d collections: %ld KiB resident (+%ld KiB; %s)\n", n, RssKiB(),
                    RssKiB() - before, Breakdown().c_str());
      }
    }
  }
  std::printf("after the writer stopped: %ld KiB resident\n", RssKiB());
  Remove(path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--year") == 0) return Year(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) return Memory();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
