// Reading the output of the system's ping command. iputils is run in the C locale and read by
// its summary lines. ping.exe writes in the display language, in the console's OEM code page
// (double-byte in Chinese, Japanese and Korean), so its output is read by shape alone: "TTL="
// is ASCII in every one of those code pages, and digits, "=", "<" and ":" are also never part
// of a double-byte character.
#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <vector>

#include "base/spread.h"
#include "collector/ping.h"
#include "collector/util.h"

namespace tna::collector {

namespace {

const std::regex unixPacketsPattern(R"((\d+) packets transmitted, (\d+) (?:packets )?received)");
const std::regex unixRTTPattern(R"(= ([0-9.]+)/([0-9.]+)/([0-9.]+)/([0-9.]+))");

// Loss from the request counts; with nothing sent, or counts so far apart that the loss
// overflows a double (the payload cannot carry it), the loss keeps its value.
void SetLoss(double sent, double received, model::Result& result) {
  if (sent <= 0) return;
  const double loss = (sent - received) / sent * 100;
  if (std::isfinite(loss)) result.PacketLoss = loss;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool IsAsciiLetter(char c) {
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'z';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (static_cast<char>(c | 0x20) >= 'a' && static_cast<char>(c | 0x20) <= 'f');
}

// A whole number of ASCII digits; one too large for a double reads as 0, because a record
// holding an infinity cannot be written.
double WholeNumber(std::string_view digits) {
  const double v = ParseFloat(digits);
  return std::isfinite(v) ? v : 0;
}

// A number written after "=" or "<" on a line, and what follows it.
struct Figure {
  double value = 0;
  bool below = false;      // written as "<N"
  std::string_view unit;   // the word right after it (one blank allowed between), or empty
  char after_unit = '\0';  // the byte after that word, '\0' at the end of the line
};

// The word after a number: a run of ASCII letters, or a run of bytes above 0x7F (letters of
// other scripts, or double-byte characters), after at most one blank.
std::string_view UnitAt(std::string_view line, size_t at, size_t* end) {
  if (at < line.size() && IsBlank(line[at])) ++at;
  size_t stop = at;
  if (stop < line.size() && IsAsciiLetter(line[stop])) {
    while (stop < line.size() && IsAsciiLetter(line[stop])) ++stop;
  } else {
    while (stop < line.size() && IsHigh(line[stop])) ++stop;
  }
  *end = stop;
  return line.substr(at, stop - at);
}

// Every whole number written after one of `marks` (blanks allowed between), in line order.
// Decimal numbers are skipped: ping.exe writes none, and iputils' "0.101" is no count.
std::vector<Figure> Figures(std::string_view line, std::string_view marks) {
  std::vector<Figure> figures;
  for (size_t i = line.find_first_of(marks); i != std::string_view::npos;
       i = line.find_first_of(marks, i)) {
    const bool below = line[i] == '<';
    size_t j = i + 1;
    while (j < line.size() && IsBlank(line[j])) ++j;
    const size_t digits = j;
    while (j < line.size() && IsDigit(line[j])) ++j;
    i = j;
    if (j == digits) continue;
    if (j + 1 < line.size() && line[j] == '.' && IsDigit(line[j + 1])) continue;
    Figure f;
    f.value = WholeNumber(line.substr(digits, j - digits));
    f.below = below;
    size_t end = j;
    f.unit = UnitAt(line, j, &end);
    f.after_unit = end < line.size() ? line[end] : '\0';
    figures.push_back(f);
  }
  return figures;
}

// The round trip of an echo reply: the last number written as "=N" or "<N" and followed by a
// unit ("ms", "мс", " ms", ...) before the TTL. Labels such as "time" in "bytes=32 time=14ms"
// are words too, but a label is followed by its own "=" or "<".
std::optional<double> ReplyTime(std::string_view line) {
  std::optional<double> time;
  for (const Figure& f : Figures(line, "=<")) {
    if (f.unit.empty() || f.after_unit == '=' || f.after_unit == '<') continue;
    // ping.exe writes "<1ms" for a round trip of 0 whole milliseconds, which its own summary
    // counts as 0ms; so do the figures made from the replies.
    time = f.below ? 0 : f.value;
  }
  return time;
}

// Where a colon that ends a label is: ASCII, or full-width in CP936 and CP949 (A3 BA) or CP932
// (81 46). npos when there is none from `from` on.
size_t FindColon(std::string_view line, size_t from) {
  for (size_t i = from; i < line.size(); ++i) {
    if (line[i] == ':') return i;
    if (i + 1 < line.size()) {
      const auto lead = static_cast<unsigned char>(line[i]);
      const auto trail = static_cast<unsigned char>(line[i + 1]);
      if ((lead == 0xA3 && trail == 0xBA) || (lead == 0x81 && trail == 0x46)) return i + 1;
    }
  }
  return std::string_view::npos;
}

bool IsIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (i <= s.size()) {
    size_t dot = s.find('.', i);
    if (dot == std::string_view::npos) dot = s.size();
    const size_t n = dot - i;
    if (n == 0 || n > 3) return false;
    for (size_t k = i; k < dot; ++k)
      if (!IsDigit(s[k])) return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

// Hexadecimal groups of at most four digits joined by colons (at least two), with an
// optional numeric zone ("fe80::1%12").
bool IsIPv6(std::string_view s) {
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    const std::string_view zone = s.substr(pct + 1);
    if (zone.empty() || !std::all_of(zone.begin(), zone.end(), IsDigit)) return false;
    s = s.substr(0, pct);
  }
  if (std::count(s.begin(), s.end(), ':') < 2) return false;
  size_t group = 0;
  bool hex = false;
  for (char c : s) {
    if (c == ':') {
      group = 0;
    } else if (IsHexDigit(c) && ++group <= 4) {
      hex = true;
    } else {
      return false;
    }
  }
  return hex;
}

// Whether the line is an answer from an address: the first address on it, then (after the
// sender's name in the language's word order) a colon with text after it. The request and
// statistics headers name an address too, but end at their colon.
bool IsAnswerFromAddress(std::string_view line) {
  const auto in_address = [](char c) { return IsHexDigit(c) || c == '.' || c == ':' || c == '%'; };
  size_t i = 0;
  while (i < line.size()) {
    if (!in_address(line[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && in_address(line[i])) ++i;
    std::string_view run = line.substr(start, i - start);
    size_t colon = std::string_view::npos;
    if (run.size() > 1 && run.back() == ':') {  // "8.8.8.8: ..." or "::1: ..."
      run.remove_suffix(1);
      colon = i - 1;
    }
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (!IsIPv4(run) && !IsIPv6(run)) continue;
    if (colon == std::string_view::npos) colon = FindColon(line, i);
    if (colon == std::string_view::npos) return false;
    const std::string_view rest = line.substr(colon + 1);
    return std::any_of(rest.begin(), rest.end(), [](char c) { return !IsBlank(c); });
  }
  return false;
}

enum class Echo { kNone, kReply, kError };

// A line written for one echo request: a reply (IPv4 replies carry a TTL, IPv6 ones only a
// time) or an error answer from an address, such as "Destination host unreachable" or "TTL
// expired in transit". Timeouts and general failures name no address and count as neither.
Echo ClassifyEcho(std::string_view line, std::optional<double>* time) {
  const size_t ttl = line.find("TTL=");
  *time = ReplyTime(line.substr(0, ttl));
  if (ttl != std::string_view::npos) return Echo::kReply;
  if (!IsAnswerFromAddress(line)) return Echo::kNone;
  return time->has_value() ? Echo::kReply : Echo::kError;
}

// The three numbers of a summary line: "Sent = 4, Received = 3, Lost = 1 (25% loss)" or
// "Minimum = 0ms, Maximum = 15ms, Average = 9ms", in whatever words and punctuation. The
// round-trip line is the one whose three numbers carry the same unit.
struct Summary {
  double numbers[3];
  bool times;
};

std::optional<Summary> SummaryLine(std::string_view line) {
  const std::vector<Figure> figures = Figures(line, "=");
  if (figures.size() != 3) return std::nullopt;
  Summary s;
  s.times = !figures[0].unit.empty();
  for (int i = 0; i < 3; ++i) {
    s.numbers[i] = figures[i].value;
    s.times = s.times && figures[i].unit == figures[0].unit;
  }
  return s;
}

}  // namespace

void ParseWindowsPing(std::string_view output, model::Result& result) {
  std::optional<Summary> packets, times;
  std::vector<double> reply_times;
  int error_answers = 0;
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::optional<double> time;
    const Echo echo = ClassifyEcho(line, &time);
    if (echo != Echo::kNone) {
      // The lines of the first run only: those before its packet summary.
      if (packets) continue;
      if (echo == Echo::kError) ++error_answers;
      if (time) reply_times.push_back(*time);
      continue;
    }
    if (packets && times) break;
    const std::optional<Summary> summary = SummaryLine(line);
    if (!summary) continue;
    if (summary->times) {
      if (!times) times = summary;
    } else if (!packets) {
      packets = summary;
    }
  }

  if (packets) {
    // ping.exe counts error answers as received; only echo replies are.
    double received = packets->numbers[1];
    if (error_answers > 0) received = std::max(received - error_answers, 0.0);
    SetLoss(packets->numbers[0], received, result);
  }
  const std::optional<base::Spread> spread = base::SpreadOf(reply_times);
  if (packets && error_answers > 0) {
    // The summary's round trips then mix in the error answers: take the replies' own.
    if (spread) {
      result.MinLatencyMS = spread->min;
      result.MaxLatencyMS = spread->max;
      result.LatencyMS = spread->mean;
      result.JitterMS = spread->deviation;
    }
  } else if (times) {
    result.MinLatencyMS = times->numbers[0];
    result.MaxLatencyMS = times->numbers[1];
    result.LatencyMS = times->numbers[2];
    if (spread) result.JitterMS = spread->deviation;
  }
}

void ParseUnixPing(std::string_view output, model::Result& result) {
  std::cmatch m;
  if (SearchShort(output, unixPacketsPattern, m))
    SetLoss(MatchedNumber(m, 1), MatchedNumber(m, 2), result);
  if (SearchShort(output, unixRTTPattern, m)) {
    result.MinLatencyMS = MatchedNumber(m, 1);
    result.LatencyMS = MatchedNumber(m, 2);
    result.MaxLatencyMS = MatchedNumber(m, 3);
    result.JitterMS = MatchedNumber(m, 4);
  }
}

model::Result parsePingOutput(std::string_view output, bool windows) {
  model::Result result;
  result.PacketLoss = 100;
  if (windows) {
    ParseWindowsPing(output, result);
  } else {
    ParseUnixPing(output, result);
  }
  return result;
}

}  // namespace tna::collector
