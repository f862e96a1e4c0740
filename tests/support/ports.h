#pragma once

#include <cstdint>

namespace tna::testing {

// A TCP port on 127.0.0.1 that nothing listens on: bound and released a moment ago, so a
// server may take it, and meanwhile a connect to it is refused. Nothing else in the test's
// namespace takes ports by chance.
uint16_t FreePort();

// The same, named for the tests that want a connection refused.
inline uint16_t ClosedPort() { return FreePort(); }

}  // namespace tna::testing
