// The two ways to hold the system's trust store in one X509 store: the whole CA bundle read
// in, or the hashed certificate directory, from which only the issuers a chain needs are read.
// Each iteration makes a fresh store and verifies one certificate chain with it, as the first
// TLS connection after a (re)load does; `retained_kib` is the heap the store holds afterwards.
// bench/https/run.sh sets TNA_BENCH_LEAF_PEM to a server certificate of its lab, whose CA is in
// the lab's copy of the system trust store.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

X509* readLeaf() {
  const char* path = std::getenv("TNA_BENCH_LEAF_PEM");
  if (!path) return nullptr;
  FILE* f = std::fopen(path, "r");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// Makes a store with `load`, verifies the leaf with it; false when the chain does not verify.
template <typename Load>
bool loadAndVerify(X509* leaf, Load load, X509_STORE** kept) {
  X509_STORE* store = X509_STORE_new();
  load(store);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  *kept = store;
  return ok;
}

template <typename Load>
void run(benchmark::State& state, Load load) {
  X509* leaf = readLeaf();
  if (!leaf) return state.SkipWithError("TNA_BENCH_LEAF_PEM is not set or not readable");
  double retained = 0;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    X509_STORE* store = nullptr;
    if (!loadAndVerify(leaf, load, &store)) {
      state.SkipWithError("the chain does not verify");
      X509_STORE_free(store);
      break;
    }
    retained = static_cast<double>(mallinfo2().uordblks - before) / 1024;
    X509_STORE_free(store);
  }
  state.counters["retained_kib"] = retained;
  X509_free(leaf);
}

const curl_version_info_data* locations() { return curl_version_info(CURLVERSION_NOW); }

void BM_TrustFromBundle(benchmark::State& state) {
  run(state, [](X509_STORE* s) { X509_STORE_load_file(s, locations()->cainfo); });
}
BENCHMARK(BM_TrustFromBundle)->Unit(benchmark::kMillisecond);

void BM_TrustFromHashedDirectory(benchmark::State& state) {
  run(state, [](X509_STORE* s) { X509_STORE_load_path(s, locations()->capath); });
}
BENCHMARK(BM_TrustFromHashedDirectory)->Unit(benchmark::kMillisecond);

}  // namespace
