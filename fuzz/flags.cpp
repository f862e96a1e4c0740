// The agent's command line: arguments split at NUL bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "base/flags.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  std::vector<std::string> args;
  std::string_view in = fuzz::Text(data, size);
  while (!in.empty()) {
    const size_t nul = in.find('\0');
    args.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }

  // The agent's options: text options and switches.
  base::FlagSet flags("tna");
  flags.String("config", "config.yaml", "path to YAML configuration file");
  flags.Bool("once", false, "collect and send once, then exit");
  flags.Bool("local-dashboard", false, "run a local realtime dashboard");
  flags.String("dashboard-addr", "127.0.0.1:9090", "local dashboard listen address");
  const auto result = flags.Parse(args);
  switch (result.outcome) {
    case base::FlagSet::Outcome::kOk: {
      // What is left is a tail of the arguments, after at least every option consumed.
      const auto& rest = flags.Args();
      FUZZ_CHECK(rest.size() <= args.size());
      FUZZ_CHECK(std::equal(rest.begin(), rest.end(),
                            args.end() - static_cast<std::ptrdiff_t>(rest.size())));
      FUZZ_CHECK(!result.error);
      break;
    }
    case base::FlagSet::Outcome::kHelp:
      FUZZ_CHECK(!result.error);
      break;
    case base::FlagSet::Outcome::kError:
      FUZZ_CHECK(!result.error.text().empty());
      break;
  }
  FUZZ_CHECK(flags.Usage().starts_with("Usage of tna:\n"));
  return 0;
}
