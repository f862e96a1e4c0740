// Configuration text: the YAML reader, the field rules and the validation.
#include <string>

#include "check.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  auto cfg = config::ParseWithOptions(std::string(fuzz::Text(data, size)), config::LoadOptions{});
  if (!cfg) {
    FUZZ_CHECK(!cfg.error().text().empty());
    return 0;
  }
  // What passed the checks is what the run loop and the cache rely on.
  FUZZ_CHECK(!cfg->Agent.ID.empty() && !cfg->Agent.Name.empty());
  FUZZ_CHECK(cfg->Interval().count() > 0);
  FUZZ_CHECK(!cfg->CachePath().empty());
  for (const auto& t : cfg->Target.TCP) FUZZ_CHECK(t.Port >= 1 && t.Port <= 65535);
  // Remote write, when on, has somewhere to push and at most one way to sign in.
  if (const auto& rw = cfg->Export.RemoteWrite) {
    FUZZ_CHECK(!rw->URL.empty());
    FUZZ_CHECK(rw->BearerToken.empty() || !rw->BasicAuth);
  }
  // A file valid for a run that needs the collector is valid for one that does not.
  if (!cfg->ValidateWithOptions(config::LoadOptions{.RequireServer = true})) {
    FUZZ_CHECK(!cfg->Server.URL.empty() && !cfg->Server.Token.empty());
  }
  return 0;
}
