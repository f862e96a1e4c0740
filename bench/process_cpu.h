#pragma once

// The process's own CPU time for the plain benchmark programs that are built for Windows too
// (tna_proxy_cost, tna_host_cost), where Google Benchmark is not at hand.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace tna::bench {

// User and system CPU time of the whole process so far, in microseconds. Wine counts it in
// 10 ms ticks.
inline double ProcessCpuMicros() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto v = [](const FILETIME& f) {
    return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  return (v(kernel) + v(user)) / 10.0;
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
#endif
}

}  // namespace tna::bench
