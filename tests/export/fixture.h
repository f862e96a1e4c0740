#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/payload.h"
#include "model/payload_decoder.h"

namespace tna::export_::testing {

// The payload of the dashboard page's fullest fixture: every probe kind, disks, interfaces with
// their Wi-Fi association and a VPN, temperature, non-ASCII text.
inline model::Payload FullPayload() {
  std::ifstream in(std::string(TNA_BROWSER_FIXTURES) + "/wifi-vpn.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto p = model::DecodePayload(nlohmann::json::parse(text)["payload"].dump());
  EXPECT_TRUE(p.has_value()) << p.error().text();
  return p ? *p : model::Payload{};
}

}  // namespace tna::export_::testing
