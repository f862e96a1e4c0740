// Cache records through both decoders: the agent's and the reference kept in the tests must
// accept the same lines and give the same payloads. A decoder kept across inputs (as the
// cache's passes keep one) must agree too, and so must its check without decoding.
#include <cstdio>
#include <string>

#include "check.h"
#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "model/reference_decoder.h"

namespace {

void Show(const char* who, const tna::base::Expected<tna::model::Payload>& p) {
  if (!p) {
    std::fprintf(stderr, "%s: %s\n", who, p.error().text().c_str());
    return;
  }
  auto text = tna::model::EncodePayload(*p);
  std::fprintf(stderr, "%s: %s\n", who, text ? text->c_str() : text.error().text().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  static model::PayloadDecoder kept;
  const std::string_view in = fuzz::Text(data, size);
  auto want = model::reference::DecodePayload(in);
  auto got = model::DecodePayload(in);
  auto again = kept.Decode(in);
  const bool decodes = kept.Decodes(in);

  if (static_cast<bool>(got) != static_cast<bool>(want)) {
    Show("reference", want);
    Show("decoder", got);
  }
  FUZZ_CHECK(static_cast<bool>(got) == static_cast<bool>(want));
  FUZZ_CHECK(static_cast<bool>(again) == static_cast<bool>(got));
  FUZZ_CHECK(decodes == static_cast<bool>(got));
  if (!got) return 0;

  // Equal records, the same offset of the time (equality compares the instant only), and the
  // same text when written again (which tells -0 from 0).
  FUZZ_CHECK(*got == *want);
  FUZZ_CHECK(*again == *got);
  FUZZ_CHECK(got->Timestamp.offset_seconds == want->Timestamp.offset_seconds);
  auto got_text = model::EncodePayload(*got);
  auto want_text = model::EncodePayload(*want);
  auto again_text = model::EncodePayload(*again);
  if (got_text && want_text && *got_text != *want_text) {
    Show("reference", want);
    Show("decoder", got);
  }
  FUZZ_CHECK(static_cast<bool>(got_text) == static_cast<bool>(want_text));
  FUZZ_CHECK(!got_text || *got_text == *want_text);
  FUZZ_CHECK(static_cast<bool>(again_text) == static_cast<bool>(got_text));
  FUZZ_CHECK(!got_text || *again_text == *got_text);
  return 0;
}
