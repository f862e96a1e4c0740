#include "export/write_request.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tna::export_ {

// The few messages involved, by hand: a protobuf library would add far more code to the agent
// than these three (figures in bench/README.md).
//   WriteRequest { repeated TimeSeries timeseries = 1; }
//   TimeSeries   { repeated Label labels = 1; repeated Sample samples = 2; }
//   Label        { string name = 1; string value = 2; }
//   Sample       { double value = 1; int64 timestamp = 2; }
namespace {

constexpr uint8_t kLengthDelimited = 2;
constexpr uint8_t kVarint = 0;
constexpr uint8_t kFixed64 = 1;

constexpr uint8_t Tag(int field, uint8_t wire_type) {
  return static_cast<uint8_t>(field << 3 | wire_type);
}

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Each message is written with its exact length first, so sizes are worked out before any
// byte is written and the request is built in one buffer of its final size.
class Writer {
 public:
  explicit Writer(size_t size) { out_.reserve(size); }

  void Varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void Byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void Delimited(int field, size_t size) {
    Byte(Tag(field, kLengthDelimited));
    Varint(size);
  }
  void String(int field, std::string_view s) {
    Delimited(field, s.size());
    out_.append(s);
  }
  void Fixed64(int field, uint64_t v) {
    Byte(Tag(field, kFixed64));
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  void Int64(int field, int64_t v) {
    Byte(Tag(field, kVarint));
    Varint(static_cast<uint64_t>(v));
  }

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

size_t DelimitedSize(size_t payload) { return 1 + VarintSize(payload) + payload; }

size_t LabelSize(std::string_view name, std::string_view value) {
  return DelimitedSize(name.size()) + DelimitedSize(value.size());
}

size_t SampleSize(int64_t timestamp_ms) {
  return 1 + 8 + 1 + VarintSize(static_cast<uint64_t>(timestamp_ms));
}

size_t TimeSeriesSize(const Series& s, int64_t timestamp_ms) {
  size_t n = DelimitedSize(LabelSize("__name__", s.family->name));
  for (const Label& l : s.labels) n += DelimitedSize(LabelSize(l.name, l.value));
  return n + DelimitedSize(SampleSize(timestamp_ms));
}

void WriteLabel(Writer& w, std::string_view name, std::string_view value) {
  w.Delimited(1, LabelSize(name, value));
  w.String(1, name);
  w.String(2, value);
}

}  // namespace

std::string EncodeWriteRequest(const SeriesSet& set) {
  const int64_t ts = set.timestamp_ms;
  size_t total = 0;
  for (const Series& s : set.series) total += DelimitedSize(TimeSeriesSize(s, ts));

  Writer w(total);
  for (const Series& s : set.series) {
    w.Delimited(1, TimeSeriesSize(s, ts));
    // "__name__" sorts before every lower-case label name.
    WriteLabel(w, "__name__", s.family->name);
    for (const Label& l : s.labels) WriteLabel(w, l.name, l.value);
    w.Delimited(2, SampleSize(ts));
    w.Fixed64(1, std::bit_cast<uint64_t>(s.value));
    w.Int64(2, ts);
  }
  return w.Take();
}

}  // namespace tna::export_
