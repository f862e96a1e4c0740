#pragma once

// What the Wine tests share: the Windows programs of the cross build, the check that one was
// built, and the configuration of an agent that delivers to a collector on loopback; with the
// test kit's files, free ports, waiting and the running test's name.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/gtest/test_name.h"
#include "support/netns.h"
#include "support/ports.h"
#include "support/wait.h"
#include "wine.h"

namespace tna::testing::wine {

inline const std::string kBuild = TNA_WINDOWS_BUILD;
inline const std::string kAgent = kBuild + "/tna.exe";
inline const std::string kStarter = kBuild + "/cmd/windows-starter/tnaw.exe";
inline const std::string kSetup = kBuild + "/cmd/windows-installer/tna-setup.exe";
// The Windows platform tests; also the tests' stand-in for the task scheduler.
inline const std::string kPlatformTests =
    kBuild + "/tests/windows/platform/tna_windows_platform_tests.exe";
// The tests' stand-in for ping.exe.
inline const std::string kFakePing = kBuild + "/tna_fake_ping.exe";
inline const std::string kToken = TNA_WINDOWS_TEST_TOKEN;

// Whether `program` of the cross build is there: ASSERT_TRUE(Built(kAgent)).
inline ::testing::AssertionResult Built(const std::string& program) {
  if (std::filesystem::exists(program)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << program << " missing: build the tna_windows_programs target";
}

// The agent and server sections of a test's configuration: identifier "auto", named `name`,
// every 30 s, the cache in data\, delivering to 127.0.0.1:`collector_port` with the test
// token. The targets section follows.
inline std::string AgentSections(const std::string& name, uint16_t collector_port) {
  return "agent:\n"
         "  id: auto\n"
         "  name: " +
         name +
         "\n"
         "  interval_seconds: 30\n"
         "  cache_path: data/agent-cache.jsonl\n"
         "server:\n"
         "  url: http://127.0.0.1:" +
         std::to_string(collector_port) + "\n  token: " + kToken + "\n";
}

// Each poll of a Windows program asks Wine, the X server or the agent's dashboard: twice a
// second is enough.
inline constexpr std::chrono::milliseconds kPoll{500};

// The lines of `text`, each with its line feed.
inline std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The messages of the installer's log `text`, each line checked for its time stamp in `zone`
// (a regex: "Z", "-03:00") and its line feed.
inline std::vector<std::string> InstallLogMessages(const std::string& text,
                                                   const std::string& zone) {
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)" + zone + " (.*)\n$");
  std::vector<std::string> messages;
  for (const auto& line : RawLines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, stamped))
      messages.push_back(m[1]);
    else
      ADD_FAILURE() << "unstamped log line: " << line;
  }
  return messages;
}

// The agent's snapshot from its dashboard on 127.0.0.1:`port` once it answers; nullopt when it
// does not within a minute.
inline std::optional<HttpAnswer> WaitForSnapshot(uint16_t port) {
  std::optional<HttpAnswer> answer;
  Eventually([&] { return (answer = LoopbackGet(port, "/api/snapshot")).has_value(); },
             std::chrono::seconds(60), kPoll);
  return answer;
}

// In the loopback-only network, with the agent built.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    ASSERT_TRUE(Built(kAgent));
  }
};

}  // namespace tna::testing::wine
