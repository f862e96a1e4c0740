#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "model/payload.h"

namespace tna::model {

// Decodes payloads from their JSON text, one after another, reusing its parser's buffers: a
// reader of many records keeps one. Unknown members are ignored, missing or null members
// left empty, the last of duplicate members counts, and a wrong type fails the whole record.
class PayloadDecoder {
 public:
  PayloadDecoder();
  ~PayloadDecoder();
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;

  base::Expected<Payload> Decode(std::string_view json);
  // Whether Decode would succeed, without building the payload.
  bool Decodes(std::string_view json);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// Decodes one payload as PayloadDecoder does, with a parser of its own: a reader of many
// records keeps a PayloadDecoder instead.
base::Expected<Payload> DecodePayload(std::string_view json);

}  // namespace tna::model
