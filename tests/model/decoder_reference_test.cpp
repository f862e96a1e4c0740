// The payload decoder against the reference decoder: every text must decode to the same
// record through both, or fail through both.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "reference_decoder.h"

namespace tna::model {
namespace {

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return text.size() > 200 ? out + "..." : out;
}

// Compares the outcome of both decoders on `text` (and of a decoder kept across records,
// whose check must agree too). Returns the fast decoder's result for further checks.
base::Expected<Payload> ExpectSameAsReference(PayloadDecoder& kept, std::string_view text) {
  auto want = reference::DecodePayload(text);
  auto got = DecodePayload(text);
  auto again = kept.Decode(text);
  const bool decodes = kept.Decodes(text);
  EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(want))
      << Printable(text) << "\n  reference: " << (want ? "decoded" : want.error().text())
      << "\n  decoder: " << (got ? "decoded" : got.error().text());
  EXPECT_EQ(static_cast<bool>(again), static_cast<bool>(got)) << Printable(text);
  EXPECT_EQ(decodes, static_cast<bool>(got)) << Printable(text);
  if (got && want) {
    EXPECT_EQ(*got, *want) << Printable(text);
    EXPECT_EQ(got->Timestamp.offset_seconds, want->Timestamp.offset_seconds) << Printable(text);
    auto got_text = EncodePayload(*got), want_text = EncodePayload(*want);
    EXPECT_EQ(static_cast<bool>(got_text), static_cast<bool>(want_text));
    if (got_text && want_text) {
      EXPECT_EQ(*got_text, *want_text);
    }
  }
  if (got && again) {
    EXPECT_EQ(*again, *got) << Printable(text);
  }
  return got;
}

std::string Nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<size_t>(depth), ']');
}

TEST(DecoderReferenceTest, TrickyRecords) {
  const std::string many_digits(308, '9');
  const struct {
    const char* name;
    std::string text;
    bool decodes;
  } cases[] = {
      {"wrong type", R"({"agent_id":5})", false},
      {"wrong type deep in a list", R"({"system":{"network":[{"flags":["up",7]}]}})", false},
      {"null member and null elements",
       R"({"agent_id":null,"identity":{"local_ips":[null,"a"]},"results":[null]})", true},
      {"unknown members, nested", R"({"x":{"y":[1,{"z":null}],"w":"v"},"agent_id":"a","q":[[[]]]})",
       true},
      {"duplicate: the last counts", R"({"agent_id":"a","agent_id":"b"})", true},
      {"duplicate: a wrong type before the last is forgotten", R"({"agent_id":5,"agent_id":"b"})",
       true},
      {"duplicate: a wrong type last fails", R"({"agent_id":"b","agent_id":5})", false},
      {"duplicate: null last empties", R"({"agent_id":"b","agent_id":null})", true},
      {"duplicate records are not merged", R"({"identity":{"hostname":"a"},"identity":{"os":"x"}})",
       true},
      {"duplicate through an escaped name", R"({"agent_id":"a","agent\u005fid":"b"})", true},
      {"duplicate list", R"({"results":[{"type":"ping"}],"results":[]})", true},
      {"invalid UTF-8 in a text", "{\"agent_id\":\"\xff\"}", false},
      {"invalid UTF-8 in an unknown member", "{\"x\":\"\xc3\"}", false},
      {"overlong UTF-8", "{\"agent_id\":\"\xc0\xaf\"}", false},
      {"UTF-8 surrogate", "{\"agent_id\":\"\xed\xa0\x80\"}", false},
      {"UTF-8 beyond U+10FFFF", "{\"agent_id\":\"\xf4\x90\x80\x80\"}", false},
      {"multi-byte UTF-8", "{\"agent_id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", true},
      {"escapes", R"({"agent_id":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000<&>"})", true},
      {"lone high surrogate escape", R"({"agent_id":"\ud800"})", false},
      {"lone low surrogate escape", R"({"agent_id":"\udc00x"})", false},
      {"high surrogate before a letter", R"({"agent_id":"\ud800\u0041"})", false},
      {"bad escape", R"({"agent_id":"\x41"})", false},
      {"short \\u escape", R"({"agent_id":"\u12"})", false},
      {"raw control character", "{\"agent_id\":\"a\x01\"}", false},
      {"raw DEL", "{\"agent_id\":\"a\x7f\"}", true},
      {"integer past uint64 as a float", R"({"results":[{"latency_ms":18446744073709551616}]})",
       true},
      {"integer past uint64 as uint64",
       R"({"system":{"memory":{"sys_bytes":18446744073709551616}}})", false},
      {"integer past uint64, unknown member", R"({"x":123456789012345678901234567890})", true},
      {"integer below int64 as int64", R"({"results":[{"http_status_code":-9223372036854775809}]})",
       false},
      {"integer below int64 as a float", R"({"results":[{"total_time_ms":-9223372036854775809}]})",
       true},
      {"308-digit integer", R"({"system":{"cpu":{"load_1":)" + many_digits + "}}}", true},
      {"309-digit integer overflows", R"({"x":)" + many_digits + "9}", false},
      {"big integer inside a text stays", R"({"agent_id":"18446744073709551616"})", true},
      {"uint64 max", R"({"system":{"memory":{"used_bytes":18446744073709551615}}})", true},
      {"uint64 max as int64", R"({"system":{"cpu":{"cores":18446744073709551615}}})", false},
      {"int64 min", R"({"results":[{"bytes_transferred":-9223372036854775808}]})", true},
      {"float overflow", R"({"x":1e400})", false},
      {"float overflow by rounding", R"({"x":1.7976931348623159e308})", false},
      {"largest double", R"({"results":[{"latency_ms":1.7976931348623157e308}]})", true},
      {"float underflow is zero", R"({"results":[{"latency_ms":1e-400}]})", true},
      {"smallest subnormal", R"({"results":[{"latency_ms":5e-324}]})", true},
      {"many digits rounded",
       R"({"results":[{"latency_ms":0.1000000000000000055511151231257827021181583404541015625}]})",
       true},
      {"huge exponent of zero", R"({"results":[{"latency_ms":0e99999999999999999999}]})", true},
      {"negative to unsigned", R"({"system":{"memory":{"alloc_bytes":-1}}})", false},
      {"minus zero to unsigned", R"({"system":{"memory":{"alloc_bytes":-0}}})", true},
      {"minus zero float", R"({"results":[{"latency_ms":-0.0}]})", true},
      {"minus zero float to integer", R"({"results":[{"http_status_code":-0.0}]})", false},
      {"exponent to integer", R"({"results":[{"http_status_code":1e2}]})", false},
      {"upper-case exponent to float", R"({"results":[{"latency_ms":1E2}]})", true},
      {"leading zero", R"({"x":01})", false},
      {"bare fraction", R"({"x":.5})", false},
      {"bare point", R"({"x":1.})", false},
      {"plus sign", R"({"x":+1})", false},
      {"NaN", R"({"x":NaN})", false},
      {"deep nesting in an unknown member", R"({"x":)" + Nested(20000) + R"(,"agent_id":"a"})",
       true},
      {"deep nesting where a list of texts belongs",
       R"({"identity":{"local_ips":)" + Nested(5000) + "}}", false},
      {"unclosed nesting", R"({"x":)" + std::string(5000, '[') + "}", false},
      {"trailing garbage", R"({"agent_id":"a"} x)", false},
      {"trailing whitespace", "{\"agent_id\":\"a\"} \t\r\n", true},
      {"leading whitespace", " \n{}", true},
      {"two documents", "{}{}", false},
      {"trailing comma", R"({"agent_id":"a",})", false},
      {"form feed is no whitespace", "{}\f", false},
      {"NUL ends the text", std::string("{\"agent_id\":\"a\"}\0 garbage", 26), true},
      {"NUL inside a text", std::string("{\"agent_id\":\"a\0b\"}", 18), false},
      {"NUL inside the record", std::string("{\"agent_id\":\0\"a\"}", 17), false},
      {"byte order mark", "\xEF\xBB\xBF{\"agent_id\":\"a\"}", true},
      {"broken byte order mark", "\xEF\xBB{}", false},
      {"byte order mark at the end", "{}\xEF\xBB\xBF", false},
      {"array at the top", "[]", false},
      {"text at the top", R"("x")", false},
      {"null at the top", "null", false},
      {"empty", "", false},
      {"blank", "   ", false},
      {"time with an offset", R"({"timestamp":"2024-03-05T06:07:08.5+05:30"})", true},
      {"time in lower case", R"({"timestamp":"2024-03-05t06:07:08z"})", true},
      {"impossible date", R"({"timestamp":"2024-02-30T00:00:00Z"})", false},
      {"time as a number", R"({"timestamp":1709618828})", false},
      {"escaped NUL in a member name", R"({"\u0000":1,"agent_id":"a"})", true},
      {"whitespace between tokens", "{ \"agent_id\" :\t\"a\" ,\r\n\"results\" : [ ] }", true},
  };
  PayloadDecoder kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ExpectSameAsReference(kept, c.text);
    EXPECT_EQ(static_cast<bool>(got), c.decodes) << (got ? "decoded" : got.error().text());
  }

  // What the table's comments claim, spelled out.
  EXPECT_EQ(DecodePayload(R"({"agent_id":5,"agent_id":"b"})")->AgentID, "b");
  EXPECT_EQ(DecodePayload(R"({"agent_id":"b","agent_id":null})")->AgentID, "");
  EXPECT_EQ(
      DecodePayload(R"({"identity":{"hostname":"a"},"identity":{"os":"x"}})")->Identity.Hostname,
      "");
  EXPECT_EQ((*DecodePayload(R"({"results":[{"latency_ms":18446744073709551616}]})")->Results)[0]
                .LatencyMS,
            18446744073709551616.0);
  EXPECT_EQ(DecodePayload(std::string("{\"agent_id\":\"a\"}\0 garbage", 26))->AgentID, "a");
}

// A random JSON text shaped like a payload: mostly the right types in known members, with
// wrong types, nulls, duplicates, unknown members, odd numbers and odd texts mixed in.
class RandomRecord {
 public:
  explicit RandomRecord(uint64_t seed) : rng_(seed) {}

  std::string Next() {
    out_.clear();
    if (Chance(20)) {
      Value(0);
    } else {
      Object(payload_members_, 0);
    }
    if (Chance(30))
      out_ += Pick<std::string>({" ", "\n", "x", "{}", ",", std::string(1, '\0') + "junk"});
    return out_;
  }

 private:
  struct Member {
    const char* name;
    char kind;  // s text, b boolean, f float, i int64, u uint64, t time, S text list, o/O
                // object/object list
    const std::vector<Member>* fields = nullptr;
  };

  bool Chance(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <class T>
  T Pick(std::initializer_list<T> options) {
    return *(options.begin() + Below(options.size()));
  }

  void Space() {
    if (Chance(20)) out_ += Pick<const char*>({" ", "\t", "\r\n", "  "});
  }

  void Text() {
    out_.push_back('"');
    size_t n = Below(12);
    for (size_t i = 0; i < n; ++i) {
      switch (Below(14)) {
        case 0:
          out_ += Pick<const char*>(
              {"\\n", "\\\"", "\\\\", "\\/", "\\t", "\\u00e9", "\\u0000", "\\u2028"});
          break;
        case 1:
          out_ += Pick<const char*>({"\\ud83d\\ude00", "\\uD834\\uDD1E"});
          break;
        case 2:
          out_ += Pick<const char*>({"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "<&>"});
          break;
        case 3:
          if (Chance(40)) {
            out_ += Pick<const char*>(
                {"\xff", "\xc3", "\xed\xa0\x80", "\x01", "\\ud800", "\\udc00", "\\x", "\\u12"});
          }
          break;
        default:
          out_.push_back(static_cast<char>('a' + Below(26)));
      }
    }
    out_.push_back('"');
  }

  // A number, mostly of `kind` (i signed, u unsigned, anything else any number).
  void Number(char kind = 'f') {
    if (kind == 'i' && !Chance(10)) {
      out_ += std::to_string(static_cast<int64_t>(rng_()) >> Below(64));
      return;
    }
    if (kind == 'u' && !Chance(10)) {
      out_ += std::to_string(rng_() >> Below(64));
      return;
    }
    switch (Below(10)) {
      case 0:
        out_ += std::to_string(static_cast<int64_t>(rng_()));
        break;
      case 1:
        out_ += std::to_string(rng_());
        break;
      case 2:
        out_ += Pick<const char*>({"-0", "0", "-0.0", "1e2", "1E-2", "18446744073709551615",
                                   "18446744073709551616", "-9223372036854775808",
                                   "-9223372036854775809", "123456789012345678901234567890",
                                   "1e400", "1e-400", "01", "1.", "-"});
        break;
      case 3: {
        double d;
        uint64_t bits = rng_();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = 1.5;
        char buf[40];
        std::snprintf(buf, sizeof buf, Chance(2) ? "%.17g" : "%.25e", d);
        out_ += buf;
        break;
      }
      case 4:
        out_ += std::to_string(Below(100000)) + "." + std::to_string(Below(1000000));
        break;
      default:
        out_ += std::to_string(Below(3000));
        break;
    }
  }

  // Any value, nested at most a few levels.
  void Value(int depth) {
    switch (Below(depth > 3 ? 5 : 7)) {
      case 0:
        Text();
        break;
      case 1:
        Number();
        break;
      case 2:
        out_ += Pick<const char*>({"true", "false", "null", "tru", "nul"});
        break;
      case 3:
        out_ += "null";
        break;
      case 4:
        Number();
        break;
      case 5: {
        out_.push_back('[');
        size_t n = Below(4);
        for (size_t i = 0; i < n; ++i) {
          if (i) out_.push_back(',');
          Value(depth + 1);
        }
        out_.push_back(']');
        break;
      }
      default:
        Object({}, depth + 1);
    }
  }

  // A value for a member of `kind`: the right type most of the time.
  void Typed(const Member& m, int depth) {
    if (Chance(150)) return Value(depth + 1);
    if (Chance(30)) {
      out_ += "null";
      return;
    }
    switch (m.kind) {
      case 's':
        return Text();
      case 'b':
        out_ += Chance(2) ? "true" : "false";
        return;
      case 'f':
      case 'i':
      case 'u':
        return Number(m.kind);
      case 't':
        out_ += Pick<const char*>({R"("2024-03-05T06:07:08Z")",
                                   R"("2024-03-05T06:07:08.123456789+05:30")",
                                   R"("0001-01-01T00:00:00Z")", R"("9999-12-31T23:59:59.9-00:01")",
                                   R"("2024-13-01T00:00:00Z")", R"("2024-03-05 06:07:08Z")"});
        return;
      case 'S': {
        out_.push_back('[');
        size_t n = Below(4);
        for (size_t i = 0; i < n; ++i) {
          if (i) out_.push_back(',');
          if (Chance(15)) {
            Value(depth + 1);
          } else {
            Text();
          }
        }
        out_.push_back(']');
        return;
      }
      case 'o':
        return Object(*m.fields, depth + 1);
      case 'O': {
        out_.push_back('[');
        size_t n = Below(3);
        for (size_t i = 0; i < n; ++i) {
          if (i) out_.push_back(',');
          if (Chance(15)) {
            out_ += "null";
          } else {
            Object(*m.fields, depth + 1);
          }
        }
        out_.push_back(']');
        return;
      }
    }
  }

  void Object(const std::vector<Member>& members, int depth) {
    out_.push_back('{');
    Space();
    bool first = true;
    auto comma = [&] {
      if (!first) out_.push_back(',');
      first = false;
      Space();
    };
    for (const Member& m : members) {
      int copies = Chance(6) ? 0 : Chance(25) ? 2 : 1;
      for (int k = 0; k < copies; ++k) {
        comma();
        out_ += std::string("\"") + m.name + "\":";
        Space();
        Typed(m, depth);
      }
      if (Chance(15)) {
        comma();
        out_ += "\"extra_" + std::to_string(Below(3)) + "\":";
        Value(depth + 1);
      }
    }
    if (members.empty()) {
      size_t n = Below(3);
      for (size_t i = 0; i < n; ++i) {
        comma();
        out_ += "\"k" + std::to_string(Below(3)) + "\":";
        Value(depth + 1);
      }
    }
    Space();
    out_.push_back('}');
  }

  std::mt19937_64 rng_;
  std::string out_;

  const std::vector<Member> result_ = {{"type", 's'},
                                       {"name", 's'},
                                       {"target", 's'},
                                       {"success", 'b'},
                                       {"error", 's'},
                                       {"latency_ms", 'f'},
                                       {"packet_loss", 'f'},
                                       {"http_status_code", 'i'},
                                       {"bytes_transferred", 'i'},
                                       {"throughput_mbps", 'f'},
                                       {"speed_kind", 's'},
                                       {"idle_latency_ms", 'f'},
                                       {"loaded_latency_ms", 'f'},
                                       {"loaded_jitter_ms", 'f'},
                                       {"responsiveness_rpm", 'f'}};
  const std::vector<Member> identity_ = {{"hostname", 's'},
                                         {"local_ips", 'S'},
                                         {"dns_servers", 'S'},
                                         {"agent_id", 's'},
                                         {"collection_notes", 'S'}};
  const std::vector<Member> cpu_ = {
      {"cores", 'i'}, {"logical_cores", 'i'}, {"model_name", 's'}, {"load_1", 'f'}};
  const std::vector<Member> memory_ = {
      {"alloc_bytes", 'u'}, {"sys_bytes", 'u'}, {"used_bytes", 'u'}};
  const std::vector<Member> disk_ = {{"path", 's'}, {"total_bytes", 'u'}, {"note", 's'}};
  const std::vector<Member> wifi_ = {
      {"ssid", 's'}, {"signal_dbm", 'i'}, {"rx_rate_mbps", 'f'}, {"location_denied", 'b'}};
  const std::vector<Member> network_ = {{"name", 's'},
                                        {"mtu", 'i'},
                                        {"flags", 'S'},
                                        {"bytes_sent", 'u'},
                                        {"is_primary_guess", 'b'},
                                        {"vpn", 'b'},
                                        {"wifi", 'o', &wifi_}};
  const std::vector<Member> internet_ = {{"public_ip", 's'}, {"error", 's'}, {"age_seconds", 'i'}};
  const std::vector<Member> machine_ = {{"serial_number", 's'}, {"temperature_c", 'f'}};
  const std::vector<Member> system_ = {{"cpu", 'o', &cpu_},           {"memory", 'o', &memory_},
                                       {"disks", 'O', &disk_},        {"network", 'O', &network_},
                                       {"internet", 'o', &internet_}, {"machine", 'o', &machine_}};
  const std::vector<Member> gateway_ = {
      {"address", 's'}, {"sent", 'i'}, {"received", 'i'}, {"packet_loss", 'f'}, {"jitter_ms", 'f'}};
  const std::vector<Member> hop_ = {
      {"ttl", 'i'}, {"address", 's'}, {"latency_ms", 'f'}, {"provider_edge", 'b'}};
  const std::vector<Member> path_ = {
      {"name", 's'}, {"time", 't'}, {"reached", 'b'}, {"hops", 'O', &hop_}};
  const std::vector<Member> verdict_ = {{"layer", 's'}, {"target", 's'}, {"evidence", 's'}};
  const std::vector<Member> diagnosis_ = {
      {"gateway", 'o', &gateway_}, {"paths", 'O', &path_}, {"verdict", 'o', &verdict_}};
  const std::vector<Member> payload_members_ = {{"agent_id", 's'},
                                                {"hostname", 's'},
                                                {"os", 's'},
                                                {"timestamp", 't'},
                                                {"identity", 'o', &identity_},
                                                {"system", 'o', &system_},
                                                {"results", 'O', &result_},
                                                {"diagnosis", 'o', &diagnosis_}};
};

TEST(DecoderReferenceTest, RandomRecordsDecodeAlike) {
  RandomRecord gen(20240305);
  PayloadDecoder kept;
  int decoded = 0;
  for (int i = 0; i < 3000 && !HasFailure(); ++i) {
    decoded += static_cast<bool>(ExpectSameAsReference(kept, gen.Next()));
  }
  // The generator must reach both outcomes often, or the comparison says little.
  EXPECT_GT(decoded, 300);
  EXPECT_LT(decoded, 2700);
}

// Byte-level damage to a real record: cut, dropped, changed and inserted bytes.
TEST(DecoderReferenceTest, DamagedRecordsDecodeAlike) {
  Payload p;
  p.AgentID = "a1";
  p.Hostname = "pc <1> & \xc3\xa9";
  p.Timestamp = Time{63'850'000'000, 120'000'000, 0};
  p.Identity.LocalIPs = std::vector<std::string>{"10.0.0.1", "fe80::1"};
  p.System.CPU = {4, 8, "cpu", 0.5};
  p.System.Memory.UsedBytes = 18446744073709551615u;
  Result r;
  r.Type = "ping", r.Success = true, r.LatencyMS = 1.25, r.HTTPStatusCode = -7;
  p.Results = std::vector<Result>{r, r};
  const std::string base = *EncodePayload(p);

  std::mt19937_64 rng(7);
  PayloadDecoder kept;
  const char noise[] = "{}[]\",:\\0123456789.-eE tfn\xff\xc3\x80";
  for (int i = 0; i < 3000 && !HasFailure(); ++i) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits && !text.empty(); ++k) {
      size_t at = rng() % text.size();
      char c = noise[rng() % (sizeof noise - 1)];
      switch (rng() % 4) {
        case 0:
          text.resize(at);
          break;
        case 1:
          text.erase(at, 1);
          break;
        case 2:
          text[at] = c;
          break;
        default:
          text.insert(at, 1, c);
      }
    }
    ExpectSameAsReference(kept, text);
  }
}

// A decoder reused after large, deep and failed records decodes the next one as a new one.
TEST(DecoderReferenceTest, KeptDecoderForgetsEarlierRecords) {
  PayloadDecoder d;
  const std::string big = R"({"agent_id":")" + std::string(60000, 'x') + R"("})";
  ASSERT_TRUE(d.Decode(big));
  EXPECT_TRUE(d.Decodes(R"({"x":)" + Nested(30000) + "}"));
  EXPECT_FALSE(d.Decode(R"({"agent_id":5})"));
  auto small = d.Decode(R"({"hostname":"h"})");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->AgentID, "");
  EXPECT_EQ(small->Hostname, "h");
}

}  // namespace
}  // namespace tna::model
