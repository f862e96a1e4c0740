#include "model/payload_encoder.h"

#include "model/schema.h"

namespace tna::model {

namespace {

void WriteValue(JsonWriter& w, const std::string& v) { w.String(v); }
void WriteValue(JsonWriter& w, bool v) { w.Bool(v); }
void WriteValue(JsonWriter& w, int64_t v) { w.Int(v); }
void WriteValue(JsonWriter& w, uint64_t v) { w.Uint(v); }
void WriteValue(JsonWriter& w, double v) { w.Float(v); }
void WriteValue(JsonWriter& w, const Time& v) { w.TimeValue(v); }

template <Described R>
void WriteValue(JsonWriter& w, const R& record);

template <class T>
void WriteValue(JsonWriter& w, const std::optional<std::vector<T>>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& item : *list) WriteValue(w, item);
  w.EndArray();
}

template <class T>
void WriteValue(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    WriteValue(w, *v);
  } else {
    w.Null();
  }
}

template <Described R>
void WriteValue(JsonWriter& w, const R& record) {
  w.BeginObject();
  Schema<R>::Members(record, [&](JsonName name, auto rule, const auto& field) {
    if constexpr (std::is_same_v<decltype(rule), OmitEmpty>) {
      if (IsEmpty(field)) return;
    }
    w.KnownKey(name);
    WriteValue(w, field);
  });
  w.EndObject();
}

}  // namespace

void WritePayload(JsonWriter& w, const Payload& p) { WriteValue(w, p); }

base::Error AppendPayload(std::string& out, const Payload& p) {
  JsonWriter w(out);
  WritePayload(w, p);
  return w.error();
}

base::Expected<std::string> EncodePayload(const Payload& p) {
  // Built in a buffer kept per thread, so the result is allocated once at its exact size
  // instead of growing step by step.
  thread_local std::string scratch;
  scratch.clear();
  base::Error e = AppendPayload(scratch, p);
  std::string out = e ? std::string() : scratch;
  if (scratch.capacity() > (1u << 20)) scratch = std::string();  // keep no outsized buffer
  if (e) return base::Fail(std::move(e));
  return out;
}

}  // namespace tna::model
