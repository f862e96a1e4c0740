#pragma once

// What the Wine tests share: the Windows programs of the cross build, the check that one was
// built, and the configuration of an agent that delivers to a collector on loopback; with the
// test kit's files, free ports, waiting and the running test's name.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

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

// In the loopback-only network, with the agent built.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    ASSERT_TRUE(Built(kAgent));
  }
};

}  // namespace tna::testing::wine
