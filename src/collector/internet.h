#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"

// The public address and provider, from the IP-information service.
namespace tna::collector {

inline constexpr const char* kIPInfoBaseURL = "http://ip-api.com";

// The keys asked of the IP-information service.
struct ipInfoAnswer {
  std::string status, message, query, isp, org;
};
// Decodes the first JSON value of the service's answer.
base::Expected<ipInfoAnswer> DecodeIPInfoAnswer(const std::string& body);

model::InternetInfo internetInfo(const base::Context& ctx);
model::InternetInfo InternetInfoFrom(const base::Context& ctx, const std::string& base_url);

}  // namespace tna::collector
