#include "collector/internet.h"

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "net/http_client.h"

namespace tna::collector {

namespace {

constexpr std::chrono::seconds kLookupLimit{4};
// The answer is a few hundred bytes; anything far larger is not the service's answer.
constexpr uint64_t kBodyLimit = 64 * 1024;

}  // namespace

// Missing keys and null values read as empty texts; any other type for one of the five keys
// fails, as does a value that is not an object.
base::Expected<ipInfoAnswer> DecodeIPInfoAnswer(const std::string& body) {
  ipInfoAnswer a;
  try {
    nlohmann::json v;
    std::istringstream in(body);
    in >> v;  // reads one value and leaves what follows it
    if (v.is_null()) return a;
    if (!v.is_object())
      return base::Fail("json: cannot decode " + std::string(v.type_name()) + " into an object");
    const std::pair<const char*, std::string*> keys[] = {{"status", &a.status},
                                                         {"message", &a.message},
                                                         {"query", &a.query},
                                                         {"isp", &a.isp},
                                                         {"org", &a.org}};
    for (const auto& [key, out] : keys) {
      auto it = v.find(key);
      if (it == v.end() || it->is_null()) continue;
      if (!it->is_string()) {
        return base::Fail("json: cannot decode " + std::string(it->type_name()) +
                          " into the text field \"" + key + "\"");
      }
      *out = it->get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
  return a;
}

model::InternetInfo InternetInfoFrom(const base::Context& ctx, const std::string& base_url) {
  model::InternetInfo info;
  const base::Context lookup = ctx.WithTimeout(kLookupLimit);

  net::HttpRequest req;
  req.method = "GET";
  req.url = base_url + "/json/?fields=status,message,query,isp,org";
  req.body_mode = net::BodyMode::kCollect;
  req.body_limit = kBodyLimit;
  net::HttpResult res = net::HttpDo(lookup, req);
  if (res.error) {
    info.Error = res.error.text();
    return info;
  }

  auto answer = DecodeIPInfoAnswer(res.body);
  if (!answer) {
    // A body cut short by the limit or the stop reports why it was cut.
    info.Error = res.body_error ? res.body_error.text() : answer.error().text();
    return info;
  }
  if (answer->status != "success") {
    info.Error = answer->message.empty() ? "public IP lookup failed" : answer->message;
    return info;
  }
  info.PublicIP = answer->query;
  info.ISP = answer->isp;
  info.Org = answer->org;
  return info;
}

model::InternetInfo internetInfo(const base::Context& ctx) {
  return InternetInfoFrom(ctx, kIPInfoBaseURL);
}

}  // namespace tna::collector
