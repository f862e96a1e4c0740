// The IP-information service's answer, which arrives over plain HTTP.
#include <string>

#include "check.h"
#include "collector/internet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  auto answer = collector::DecodeIPInfoAnswer(std::string(fuzz::Text(data, size)));
  if (!answer) FUZZ_CHECK(!answer.error().text().empty());
  return 0;
}
