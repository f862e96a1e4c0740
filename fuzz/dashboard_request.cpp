// Requests to the dashboard: raw bytes through the HTTP parser the listener uses, then the
// routing and the Host check.
#include <algorithm>
#include <cctype>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "check.h"
#include "dashboard/routes.h"

namespace {

namespace http = boost::beast::http;

bool IsHexOrMark(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':' || c == '[' ||
         c == ']';
}

// Whether a Host that was let through could name another machine: only "localhost" and
// address literals are safe from a name server that rebinds a name to 127.0.0.1.
bool CouldNameAnotherMachine(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view name = lower;
  if (name.starts_with("localhost") && (name.size() == 9 || name[9] == ':')) return false;
  name = name.substr(0, name.find('%'));  // an IPv6 zone names an interface of this machine
  return !std::all_of(name.begin(), name.end(), IsHexOrMark);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  static const dashboard::SnapshotStore store;

  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  auto in = boost::asio::const_buffer(data, size);
  while (in.size() > 0 && !parser.is_done()) {
    const size_t used = parser.put(in, ec);
    if (ec || used == 0) break;
    in += used;
  }
  if (!parser.is_header_done() || (ec && ec != http::error::need_more)) return 0;

  const auto& req = parser.get();
  dashboard::Request request{
      req.method(), std::string_view(req.target().data(), req.target().size()), {}};
  if (auto host = req.find(http::field::host); host != req.end()) {
    request.host = std::string_view(host->value().data(), host->value().size());
  }
  const bool allowed = dashboard::HostAllowed(request.host);
  if (allowed) FUZZ_CHECK(!CouldNameAnotherMachine(request.host));

  const dashboard::Response open = dashboard::Route(request, store, false);
  const dashboard::Response guarded = dashboard::Route(request, store, true);
  // 404: /api/history, which is off without a history store.
  FUZZ_CHECK(open.status == 200 || open.status == 404 || open.status == 405);
  if (open.status == 404) FUZZ_CHECK(open.body.find("history is off") != std::string::npos);
  FUZZ_CHECK(guarded.status == (allowed ? open.status : 403u));
  if (open.status == 405) FUZZ_CHECK(open.allow == "GET, HEAD");
  return 0;
}
