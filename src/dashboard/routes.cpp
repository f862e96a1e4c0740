#include "dashboard/routes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "base/strings.h"
#include "dashboard/page.h"
#include "export/exposition.h"
#include "history/query.h"
#include "model/json_writer.h"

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

Response Json(unsigned status, std::string body) {
  auto owned = std::make_shared<const std::string>(std::move(body));
  Response r;
  r.status = status;
  r.contentType = "application/json";
  r.body = *owned;
  r.bodyOwner = std::move(owned);
  return r;
}

Response JsonError(unsigned status, std::string_view message) {
  std::string body;
  model::JsonWriter w(body);
  w.BeginObject();
  w.KnownKey("error");
  w.String(message);
  w.EndObject();
  return Json(status, body + "\n");
}

// Reads the database only: a request never starts a collection.
Response handleHistory(std::string_view target, const history::Settings* settings) {
  if (!settings) return JsonError(404, "history is off (history.enabled: false)");
  const size_t mark = target.find('?');
  std::string_view query = mark == std::string_view::npos ? "" : target.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  auto req = history::ParseQuery(query);
  if (!req) return JsonError(400, req.error().text());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto answer = history::AnswerFromFile(*settings, *req, now);
  if (!answer) return JsonError(503, "history unavailable: " + answer.error().text());
  return Json(200, std::move(*answer) + "\n");
}

Response Asset(std::string_view type, std::string_view body) {
  Response r;
  r.contentType = type;
  r.body = body;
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
    // Brackets hold an IPv6 address only: "[localhost]" is no name of this machine.
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address_v6(std::string(name.substr(1, end - 1)), ec);
    return !ec && IsLoopback(address);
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

Response Route(const Request& req, const SnapshotStore& store, bool loopbackOnly,
               const history::Settings* history) {
  if (loopbackOnly && !HostAllowed(req.host)) return Text(403, "Forbidden\n");
  if (req.method != http::verb::get && req.method != http::verb::head) {
    Response r = Text(405, "Method Not Allowed\n");
    r.allow = "GET, HEAD";
    return r;
  }
  const std::string_view path = PathOf(req.target);
  if (path == "/api/snapshot") return handleSnapshot(store);
  if (path == "/metrics") return handleMetrics(store);
  if (path == "/api/history") return handleHistory(req.target, history);
  if (path == "/assets/uplot.js") return Asset("text/javascript; charset=utf-8", kChartScript);
  if (path == "/assets/uplot.css") return Asset("text/css; charset=utf-8", kChartStyle);
  if (path == "/assets/logo.svg") return Asset("image/svg+xml", kLogoSVG);
  return handleIndex();
}

}  // namespace tna::dashboard
