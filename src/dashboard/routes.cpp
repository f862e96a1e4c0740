#include "dashboard/routes.h"

#include <algorithm>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "base/strings.h"
#include "dashboard/page.h"
#include "export/exposition.h"

namespace tna::dashboard {

namespace http = boost::beast::http;

namespace {

// The path of an origin-form ("/a?b") or absolute-form ("http://h/a?b") target.
std::string_view PathOf(std::string_view target) {
  if (auto scheme = target.find("://");
      !target.starts_with('/') && scheme != std::string_view::npos) {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return target.substr(0, target.find_first_of("?#"));
}

bool ValidPort(std::string_view port) {
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Response Text(unsigned status, std::string_view text) {
  Response r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = text;
  return r;
}

Response handleSnapshot(const SnapshotStore& store) {
  Response r;
  r.contentType = "application/json";
  // Empty when the snapshot could not be encoded.
  auto snapshot = store.Get();
  r.body = snapshot->json;
  r.bodyOwner = std::move(snapshot);
  return r;
}

Response handleMetrics(const SnapshotStore& store) {
  Response r;
  r.contentType = export_::kExpositionContentType;
  auto snapshot = store.Get();
  r.body = snapshot->metrics;
  r.bodyOwner = std::move(snapshot);
  return r;
}

Response handleIndex() {
  Response r;
  r.contentType = "text/html; charset=utf-8";
  r.body = kPageHTML;
  return r;
}

}  // namespace

bool HostAllowed(std::string_view host) {
  if (host.empty()) return true;
  std::string_view name = host;
  if (name.front() == '[') {
    auto end = name.find(']');
    if (end == std::string_view::npos) return false;
    auto rest = name.substr(end + 1);
    if (!rest.empty() && (rest.front() != ':' || !ValidPort(rest.substr(1)))) return false;
    name = name.substr(1, end - 1);
  } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
    if (name.find(':', colon + 1) != std::string_view::npos) return false;  // IPv6 without brackets
    if (!ValidPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  std::string lower = base::ToLowerASCII(std::string(name));
  if (lower == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(lower, ec);
  return !ec && IsLoopback(address);
}

Response Route(const Request& req, const SnapshotStore& store, bool loopbackOnly) {
  if (loopbackOnly && !HostAllowed(req.host)) return Text(403, "Forbidden\n");
  if (req.method != http::verb::get && req.method != http::verb::head) {
    Response r = Text(405, "Method Not Allowed\n");
    r.allow = "GET, HEAD";
    return r;
  }
  const std::string_view path = PathOf(req.target);
  if (path == "/api/snapshot") return handleSnapshot(store);
  if (path == "/metrics") return handleMetrics(store);
  return handleIndex();
}

}  // namespace tna::dashboard
