// The dashboard's listen address option ("127.0.0.1:9090", "[::1]:9090", ":9090").
#include <string>

#include "check.h"
#include "dashboard/listen_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string in(fuzz::Text(data, size));
  auto parsed = dashboard::ParseListenAddress(in);
  if (!parsed) {
    FUZZ_CHECK(parsed.error().text().starts_with("listen tcp: address "));
    return 0;
  }
  // Only what needs no lookup goes further: a fuzzer must not ask the name server.
  if (!parsed->portNumber || (!parsed->host.empty() && !parsed->literal)) return 0;
  auto target = dashboard::ResolveListenAddress(in);
  FUZZ_CHECK(target.has_value());
  FUZZ_CHECK(target->endpoint.port() == *parsed->portNumber);
  // The text that errors and the log show reads back as the same place.
  auto shown = dashboard::ResolveListenAddress(target->display);
  FUZZ_CHECK(shown.has_value());
  FUZZ_CHECK(shown->endpoint == target->endpoint && shown->display == target->display);
  return 0;
}
