#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/time.h"

namespace tna::model {

// A member name fixed in the source. It is checked while the program is built to need no
// escapes, so writing it costs no scan.
class JsonName {
 public:
  template <size_t N>
  consteval JsonName(const char (&name)[N]) : text_(name, N - 1) {
    for (char c : text_) {
      // A signed char also puts bytes from 0x80 up below 0x20: plain ASCII only.
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
        throw "name needs escapes";
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Builds compact JSON text in the agent's one wire form: HTML-safe string escapes (<, >, &,
// U+2028, U+2029 as \u sequences), invalid UTF-8 replaced by U+FFFD, shortest round-trip
// floats (plain notation from 1e-6 to below 1e21, exponent notation outside). A non-finite
// float marks the writer failed; check error() before using the text.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // Writes a member name; the next value call writes its value.
  void Key(std::string_view name);
  void KnownKey(JsonName name);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Float(double v);
  void Bool(bool v);
  void Null();
  // RFC 3339 with up to nine fraction digits (trailing zeros dropped) and the time's offset,
  // "Z" when the offset is 0 (AppendTime of time_text.h).
  void TimeValue(const Time& t);

  base::Error error() const { return error_; }

 private:
  void Separate();
  std::string& out_;
  bool need_comma_ = false;
  base::Error error_;
};

}  // namespace tna::model
