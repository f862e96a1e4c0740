#include "platform/heap/heap_count.h"

#include <openssl/bn.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "platform/heap/process_memory.h"
#include "platform/heap_count_cases.h"
#include "support/netns.h"

namespace tna::platform {
namespace {

using namespace std::chrono_literals;

// This test program opts in as the agent does, before any test touches libcurl or OpenSSL.
const bool kCounting = CountHeapAllocations();

TEST(HeapCountTest, LibrariesTookTheHooks) { EXPECT_TRUE(kCounting); }

// Blocks made inside each counted path show in both figures, and leave the live one when freed.
TEST(HeapCountTest, BlocksAreCountedWhenMadeAndWhenFreed) {
  std::vector<testing::CountedPath> paths = testing::PortableCountedPaths();
  paths.push_back({"OpenSSL", 1 << 20,
                   [] {
                     BIGNUM* n = BN_new();
                     if (n && !BN_set_bit(n, 8 * (1 << 20) - 1)) {
                       BN_free(n);
                       n = nullptr;
                     }
                     return static_cast<void*>(n);
                   },
                   [](void* p) { BN_free(static_cast<BIGNUM*>(p)); }});
  for (const auto& c : paths) testing::ExpectCountedWhenMadeAndWhenFreed(c);
}

// Accepts one connection, reads what the client sends and answers in plain text, so a TLS
// client fails its handshake after setting everything up.
class PlainTextServer {
 public:
  PlainTextServer() {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      auto socket = acceptor_.accept(ec);
      if (ec) return;
      char hello[4096];
      socket.read_some(boost::asio::buffer(hello), ec);
      boost::asio::write(socket,
                         boost::asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")), ec);
    });
  }
  ~PlainTextServer() { thread_.join(); }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

// The transport's TLS set-up (trust store, handshake) runs inside libcurl and OpenSSL.
TEST(HeapCountTest, TlsSetUpIsCounted) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  PlainTextServer server;
  const HeapCounts before = ReadHeapCounts();
  net::HttpRequest req;
  req.url = server.url();
  req.timeout = 30s;
  const net::HttpResult r = net::HttpDo(base::Context::Background(), req);
  const HeapCounts after = ReadHeapCounts();

  EXPECT_TRUE(r.error) << "a plain-text answer cannot complete a TLS handshake";
  // libcurl's own share is about 130 KiB; OpenSSL's set-up is several times that even
  // without a trust store to read.
  EXPECT_GE(after.total - before.total, 512u << 10);
  EXPECT_LE(after.live, after.total);
}

TEST(ReadProcessMemoryTest, FiguresFollowAllocations) {
  const ProcessMemory before = ReadProcessMemory();
  constexpr size_t kBlock = 64 << 20;
  // Left untouched: obtained from the system all the same. Volatile, so the compiler cannot
  // drop the unused block.
  char* volatile block = new char[kBlock];
  const ProcessMemory during = ReadProcessMemory();
  delete[] block;
  const ProcessMemory after = ReadProcessMemory();

  EXPECT_GE(during.total_alloc_bytes - before.total_alloc_bytes, kBlock);
  EXPECT_GE(during.alloc_bytes - before.alloc_bytes, kBlock);
  EXPECT_GE(during.sys_bytes - before.sys_bytes, kBlock);
  EXPECT_LE(after.alloc_bytes + kBlock, during.alloc_bytes)
      << "a freed block leaves the live figure";
  EXPECT_GE(after.total_alloc_bytes, during.total_alloc_bytes);
  for (const ProcessMemory& m : {before, during, after}) {
    EXPECT_LE(m.alloc_bytes, m.total_alloc_bytes);
    EXPECT_LE(m.alloc_bytes, m.sys_bytes);
  }
}

}  // namespace
}  // namespace tna::platform
