#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tna::testing {

// Runs `call`, which must not wait on the FIFOs or devices it is given. Should it wait on the
// FIFO at `fifo` after all, a peer opens the FIFO after a bound so that the call returns and
// the test fails instead of hanging. True when that rescue was needed.
template <class Call>
bool WaitedOnFifo(const std::string& fifo, Call call) {
  std::atomic<bool> done = false, rescued = false;
  std::thread rescue([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done) return;
    rescued = true;
    // Read and write at once: never waits on Linux, and frees an opener of either kind.
    ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
  });
  call();
  done = true;
  rescue.join();
  return rescued;
}

}  // namespace tna::testing
