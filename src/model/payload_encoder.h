#pragma once

#include <string>

#include "base/error.h"
#include "model/json_writer.h"
#include "model/payload.h"

namespace tna::model {

// The payload's JSON, written as model/schema.h describes it.

// Appends the payload's JSON (no line feed). On error `out` may hold a partial record.
base::Error AppendPayload(std::string& out, const Payload& p);
// The payload's JSON text, or the encoder's error.
base::Expected<std::string> EncodePayload(const Payload& p);
// Writes the payload as the value at the writer's position (for records that embed it).
void WritePayload(JsonWriter& w, const Payload& p);

}  // namespace tna::model
