// Test main. Also the child program of the process tests: with a first argument of
// "--child" it does what the next argument names and exits.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/heap_count.h"

namespace {
int Child(int argc, char** argv) {
  const char* what = argc > 2 ? argv[2] : "";
  if (std::strcmp(what, "args") == 0) {
    // Each argument as the C runtime parsed it, one per line.
    for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (std::strcmp(what, "streams") == 0) {
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    std::fflush(stderr);
    return 0;
  }
  if (std::strcmp(what, "exit") == 0) return argc > 3 ? std::atoi(argv[3]) : 0;
  if (std::strcmp(what, "sleep") == 0) {
    std::fputs("sleeping\n", stdout);
    std::fflush(stdout);
    Sleep(60'000);
    return 0;
  }
  return 99;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
  tna::platform::CountHeapAllocations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
