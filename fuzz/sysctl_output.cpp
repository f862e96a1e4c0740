// Text of the sysctl and osx-cpu-temp commands, which the agent runs on every system.
#include <cmath>

#include "check.h"
#include "collector/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string_view out = fuzz::Text(data, size);
  FUZZ_CHECK(std::isfinite(collector::LoadAverageFromText(out)));
  bool found = false;
  const double celsius = collector::TemperatureFromText(out, &found);
  FUZZ_CHECK(std::isfinite(celsius));
  FUZZ_CHECK(found || celsius == 0);
  return 0;
}
