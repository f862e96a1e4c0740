// Reading a payload back from its JSON text (cache lines). The whole text is validated by
// simdjson's DOM parser, then the record is filled from the members it knows.
#include "model/payload_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <simdjson.h>

#include "model/schema.h"
#include "model/time_text.h"

namespace tna::model {

namespace dom = simdjson::dom;

namespace {

// Where a value sits in the record, kept on the stack and turned into text only on failure.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // empty for a list element
  size_t index = 0;

  Path Member(std::string_view k) const { return Path{this, k, 0}; }
  Path Element(size_t i) const { return Path{this, {}, i}; }

  std::string Text() const {
    std::string parent_text = parent ? parent->Text() : "";
    if (!key.empty())
      return parent_text.empty() ? std::string(key) : parent_text + "." + std::string(key);
    return parent_text + "[" + std::to_string(index) + "]";
  }
};

// Unwinds the whole decode; caught once per record.
struct DecodeFailure {
  base::Error error;
};

std::string Describe(dom::element v) {
  switch (v.type()) {
    case dom::element_type::INT64:
      return "number " + std::to_string(v.get_int64().value_unsafe());
    case dom::element_type::UINT64:
      return "number " + std::to_string(v.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: {
      char buf[32];
      auto end = std::to_chars(buf, buf + sizeof buf, v.get_double().value_unsafe()).ptr;
      std::string text(buf, end);
      // A whole float still reads as one.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return "number " + text;
    }
    case dom::element_type::STRING:
      return "string";
    case dom::element_type::BOOL:
      return "boolean";
    case dom::element_type::NULL_VALUE:
      return "null";
    case dom::element_type::ARRAY:
      return "array";
    case dom::element_type::OBJECT:
      return "object";
  }
  return "value";
}

[[noreturn]] void Reject(const Path& at, std::string_view expected, dom::element got) {
  throw DecodeFailure{base::Error("json: cannot decode " + at.Text() + ": expected " +
                                  std::string(expected) + ", got " + Describe(got))};
}

constexpr size_t kMaxMembers = 64;

template <class T>
const std::vector<std::string_view>& NamesOf() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    T scratch;
    Schema<T>::Members(scratch, [&](JsonName name, auto, auto&) { out.push_back(name.text()); });
    // Members found are kept as bits of one word.
    if (out.size() > kMaxMembers) std::abort();
    return out;
  }();
  return names;
}

// The index of `key` among `names`; members usually come in declaration order, so the one
// after the previous match is tried first.
size_t Match(const std::vector<std::string_view>& names, std::string_view key, size_t hint) {
  if (hint < names.size() && names[hint] == key) return hint;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return names.size();
}

// Fills records from a validated document. When `keep` is off nothing is stored (texts and
// lists are checked, not built), which tells whether a record decodes at no cost in memory.
class Reader {
 public:
  explicit Reader(bool keep) : keep_(keep) {}

  void Read(dom::element v, const Path& at, std::string& out) {
    if (!v.is_string()) Reject(at, "a string", v);
    if (keep_) out = v.get_string().value_unsafe();
  }

  void Read(dom::element v, const Path& at, bool& out) {
    if (!v.is_bool()) Reject(at, "a boolean", v);
    out = v.get_bool().value_unsafe();
  }

  void Read(dom::element v, const Path& at, double& out) {
    // Integers beyond 64 bits arrive as doubles already (see WidenBigIntegers).
    switch (v.type()) {
      case dom::element_type::INT64:
        out = static_cast<double>(v.get_int64().value_unsafe());
        break;
      case dom::element_type::UINT64:
        out = static_cast<double>(v.get_uint64().value_unsafe());
        break;
      case dom::element_type::DOUBLE:
        out = v.get_double().value_unsafe();
        break;
      default:
        Reject(at, "a number", v);
    }
  }

  void Read(dom::element v, const Path& at, int64_t& out) {
    // The parser keeps UINT64 for values above the int64 range only.
    if (v.type() != dom::element_type::INT64) Reject(at, "a signed 64-bit integer", v);
    out = v.get_int64().value_unsafe();
  }

  void Read(dom::element v, const Path& at, uint64_t& out) {
    if (v.type() == dom::element_type::UINT64) {
      out = v.get_uint64().value_unsafe();
    } else if (v.type() == dom::element_type::INT64 && v.get_int64().value_unsafe() >= 0) {
      out = static_cast<uint64_t>(v.get_int64().value_unsafe());
    } else {
      Reject(at, "an unsigned 64-bit integer", v);
    }
  }

  void Read(dom::element v, const Path& at, Time& out) {
    if (!v.is_string()) Reject(at, "an RFC 3339 time string", v);
    auto t = ParseTime(v.get_string().value_unsafe());
    if (!t)
      throw DecodeFailure{
          base::Error("json: cannot decode " + at.Text() + ": " + t.error().text())};
    out = *t;
  }

  template <class T>
  void Read(dom::element v, const Path& at, std::optional<std::vector<T>>& out) {
    if (!v.is_array()) Reject(at, "an array", v);
    dom::array items = v.get_array().value_unsafe();
    std::vector<T>* list = nullptr;
    if (keep_) {
      list = &out.emplace();
      list->reserve(items.size());
    }
    size_t i = 0;
    for (dom::element item : items) {
      T scratch;
      T& target = list ? list->emplace_back() : scratch;
      // A null element stays the element type's empty value.
      if (!item.is_null()) Read(item, at.Element(i), target);
      ++i;
    }
  }

  // An optional record or value: present once the member is there and not null.
  template <class T>
  void Read(dom::element v, const Path& at, std::optional<T>& out) {
    T scratch;
    Read(v, at, keep_ ? out.emplace() : scratch);
  }

  // A record: the last of duplicate members counts, as in a map filled in document order.
  template <Described T>
  void Read(dom::element v, const Path& at, T& out) {
    if (!v.is_object()) Reject(at, "an object", v);
    const auto& names = NamesOf<T>();
    std::array<dom::element, kMaxMembers> found;
    uint64_t present = 0;
    size_t next = 0;
    dom::object members = v.get_object().value_unsafe();
    for (dom::key_value_pair member : members) {
      size_t i = Match(names, member.key, next);
      if (i == names.size()) continue;
      found[i] = member.value;
      present |= uint64_t{1} << i;
      next = i + 1;
    }
    size_t i = 0;
    Schema<T>::Members(out, [&](JsonName name, auto, auto& field) {
      if ((present >> i & 1) && !found[i].is_null()) Read(found[i], at.Member(name.text()), field);
      ++i;
    });
  }

 private:
  bool keep_;
};

bool DigitsAbove(std::string_view digits, std::string_view limit) {
  return digits.size() != limit.size() ? digits.size() > limit.size() : digits > limit;
}

// Integer literals beyond the 64-bit ranges are doubles to the reference decoder; simdjson
// refuses them. Copies `text` to `out` with ".0" after each such literal (outside strings),
// which gives the same double. False when there is none.
bool WidenBigIntegers(std::string_view text, std::string& out) {
  out.clear();
  bool widened = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      out.push_back(c);
      ++i;
      continue;
    }
    auto in_number = [](char n) {
      return (n >= '0' && n <= '9') || n == '+' || n == '-' || n == '.' || n == 'e' || n == 'E';
    };
    size_t end = i + 1;
    while (end < text.size() && in_number(text[end])) ++end;
    std::string_view token = text.substr(i, end - i);
    out.append(token);
    bool negative = token[0] == '-';
    std::string_view digits = token.substr(negative ? 1 : 0);
    bool plain = !digits.empty() &&
                 digits.find_first_not_of("0123456789") == std::string_view::npos &&
                 (digits[0] != '0' || digits.size() == 1);
    if (plain && DigitsAbove(digits, negative ? "9223372036854775808" : "18446744073709551615")) {
      out.append(".0");
      widened = true;
    }
    i = end;
  }
  return widened;
}

}  // namespace

struct PayloadDecoder::Parser {
  dom::parser dom;
  std::string widened;

  // Room for `len` bytes at any nesting a text of that length can hold.
  simdjson::error_code Reserve(size_t len) {
    if (len <= dom.capacity() && len / 2 + 2 <= dom.max_depth()) return simdjson::SUCCESS;
    size_t capacity = std::max<size_t>(4096, std::bit_ceil(len));
    return dom.allocate(capacity, capacity / 2 + 2);
  }

  simdjson::error_code Parse(std::string_view text, dom::element& doc) {
    if (auto err = Reserve(text.size())) return err;
    return dom.parse(text.data(), text.size()).get(doc);
  }

  // Decodes into `out`, or only checks when it is null.
  base::Error Run(std::string_view text, Payload* out) {
    // As the reference decoder reads: the text ends at its first NUL byte, and a UTF-8 byte
    // order mark before it is skipped.
    if (const void* nul = std::memchr(text.data(), 0, text.size())) {
      text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    dom::element doc;
    auto err = Parse(text, doc);
    if (err == simdjson::NUMBER_ERROR && WidenBigIntegers(text, widened)) err = Parse(widened, doc);
    if (err) return base::Error(std::string("json: ") + simdjson::error_message(err));

    Payload scratch;
    try {
      Reader(out != nullptr).Read(doc, Path{nullptr, "payload", 0}, out ? *out : scratch);
    } catch (const DecodeFailure& f) {
      return f.error;
    }
    return {};
  }
};

PayloadDecoder::PayloadDecoder() : parser_(std::make_unique<Parser>()) {}
PayloadDecoder::~PayloadDecoder() = default;

base::Expected<Payload> PayloadDecoder::Decode(std::string_view json) {
  Payload p;
  if (base::Error err = parser_->Run(json, &p)) return base::Fail(std::move(err));
  return p;
}

bool PayloadDecoder::Decodes(std::string_view json) { return !parser_->Run(json, nullptr); }

base::Expected<Payload> DecodePayload(std::string_view json) {
  return PayloadDecoder().Decode(json);
}

}  // namespace tna::model
