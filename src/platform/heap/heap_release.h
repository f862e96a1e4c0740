#pragma once

namespace tna::platform {

// Hands the heap's free pages back to the system. The agent calls it when a collection is
// over: a collection's allocations (TLS handshakes, records, texts) are freed by then, and
// without this the freed pages stay resident through the idle wait until the next one.
void ReleaseFreeHeap();

}  // namespace tna::platform
