/*
 * Queues each collection as a compressed request and sends the queue in order. Add encodes a set
 * into the buffer; Push posts from the front until the buffer is empty or a request has to wait
 * for a later push. Both update the counters that Figures reports.
 */
#include "export/remote_write.h"

#include <utility>

#include "export/compress.h"
#include "export/write_request.h"
#include "net/http_client.h"

namespace tna::export_ {

namespace {

// Bytes of a refusal's answer kept for its error text.
constexpr size_t kReasonLimit = 256;

// Writes each three bytes as four digits of 6 bits and pads a shorter rest: "Man" gives "TWFu",
// "Ma" gives "TWE=" and "M" gives "TQ==".
std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 |
                 static_cast<uint8_t>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kDigits[(v >> shift) & 63]);
  }
  if (size_t rest = in.size() - i) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out.push_back(kDigits[(v >> 18) & 63]);
    out.push_back(kDigits[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kDigits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// A bearer token wins when both kinds of credentials are configured.
std::string Authorization(const config::RemoteWriteConfig& cfg) {
  if (!cfg.BearerToken.empty()) return "Bearer " + cfg.BearerToken;
  if (cfg.BasicAuth)
    return "Basic " + Base64(cfg.BasicAuth->Username + ":" + cfg.BasicAuth->Password);
  return "";
}

// The receiver's answer on one line, for the log.
std::string Reason(std::string_view body) {
  std::string out(body.substr(0, kReasonLimit));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool Retryable(int status) { return status == 429 || status >= 500; }

}  // namespace

RemoteWriter::RemoteWriter(const config::RemoteWriteConfig& cfg, size_t max_requests,
                           size_t max_bytes)
    : url_(cfg.URL), authorization_(Authorization(cfg)), buffer_(max_requests, max_bytes) {}

void RemoteWriter::Add(const SeriesSet& set) {
  PendingRequest r{SnappyCompress(EncodeWriteRequest(set)), set.series.size()};
  // Samples pushed out by the new request are counted here, since the buffer keeps no count of
  // them.
  figures_.samples_overflow += buffer_.Add(std::move(r));
}

base::Error RemoteWriter::Push(const base::Context& ctx) {
  // A transfer begun on an ended context could only be abandoned, perhaps after the receiver
  // took it.
  if (ctx.Done()) return base::Error();
  base::Error first;
  while (!buffer_.empty()) {
    // Refers into the buffer, so it must not be used after PopOldest at the end of the loop.
    const PendingRequest& r = buffer_.Oldest();
    net::HttpRequest req;
    req.method = "POST";
    req.url = url_;
    req.headers = {{"Content-Encoding", "snappy"},
                   {"Content-Type", "application/x-protobuf"},
                   {"User-Agent", "tna/" + std::string(Version())},
                   {"X-Prometheus-Remote-Write-Version", "0.1.0"}};
    if (!authorization_.empty()) req.headers.emplace_back("Authorization", authorization_);
    req.body = r.body;
    req.has_body = true;
    req.timeout = kPushLimit;
    req.body_mode = net::BodyMode::kCollect;
    req.body_limit = kReasonLimit;

    net::HttpResult res = net::HttpDo(ctx, req);
    if (res.error || Retryable(res.status)) {
      ++figures_.failures;
      base::Error err =
          res.error ? base::Error::Wrap("remote write: " + res.error.text(), res.error)
                    : base::Error("remote write returned status " + std::to_string(res.status));
      // Returns without PopOldest, so the request stays at the front. An earlier refusal in the
      // same push is reported in place of this failure, which is still counted.
      return first ? std::move(first) : std::move(err);
    }
    if (res.status >= 200 && res.status <= 299) {
      figures_.samples_sent += r.samples;
    } else {
      figures_.samples_refused += r.samples;
      // Later refusals in the same push are counted but add no text.
      if (!first) {
        std::string text = "remote write refused " + std::to_string(r.samples) +
                           " samples with status " + std::to_string(res.status);
        if (std::string reason = Reason(res.body); !reason.empty()) text += ": " + reason;
        first = base::Error(std::move(text));
      }
    }
    // Reached by accepted and refused requests alike; a refused one left here would be sent again
    // and hold up those behind it.
    buffer_.PopOldest();
  }
  return first;
}

RemoteWriteFigures RemoteWriter::Figures() const {
  RemoteWriteFigures f = figures_;
  // Taken from the buffer at the time of the call, so figures_ itself never holds a current
  // pending count.
  f.pending_samples = buffer_.samples();
  return f;
}

}  // namespace tna::export_
