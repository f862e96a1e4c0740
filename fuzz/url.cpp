// URLs of the configuration (collector, HTTP and speed targets).
#include <algorithm>
#include <string>

#include "base/url.h"
#include "check.h"
#include "config/config.h"

namespace {

// Runs the input through base::ParseURL twice: as it stands, to check the parts of an accepted URL
// or the opening of the error, and then behind a user name and password, to check that a refusal
// does not quote the password.
constexpr std::string_view kSecret = "s3cr3t-pa55";

// Holds for an empty text too, so a URL without a port passes.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string_view in = fuzz::Text(data, size);
  if (auto u = base::ParseURL(in)) {
    FUZZ_CHECK(AllDigits(u->Port()));
    FUZZ_CHECK(std::none_of(u->scheme.begin(), u->scheme.end(),
                            [](char c) { return c >= 'A' && c <= 'Z'; }));
    const std::string host = u->Hostname();
    if (config::isLocalHTTP(*u))
      FUZZ_CHECK(host == "localhost" || host == "127.0.0.1" || host == "::1");
  } else {
    FUZZ_CHECK(u.error().text().starts_with("parse \""));
  }

  // Whatever follows the user information, an error never shows the password.
  if (in.find(kSecret) != std::string_view::npos) return 0;
  const std::string with_password = "https://user:" + std::string(kSecret) + "@" + std::string(in);
  if (auto u = base::ParseURL(with_password); !u) {
    FUZZ_CHECK(u.error().text().find(kSecret) == std::string::npos);
  }
  return 0;
}
