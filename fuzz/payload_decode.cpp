// Cache records: one line of the cache file decoded into a payload.
#include <string>

#include "check.h"
#include "model/payload_encoder.h"
#include "model/payload_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  auto payload = model::DecodePayload(fuzz::Text(data, size));
  if (!payload) return 0;
  // A record the cache accepted must be written back unchanged when it is kept: the rewrite
  // of the cache encodes it again.
  auto text = model::EncodePayload(*payload);
  FUZZ_CHECK(text.has_value());
  auto again = model::DecodePayload(*text);
  FUZZ_CHECK(again.has_value());
  auto text2 = model::EncodePayload(*again);
  FUZZ_CHECK(text2.has_value() && *text2 == *text);
  return 0;
}
