#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace tna::platform {

// Cancels `ctx` on the first interrupt or termination request (SIGINT/SIGTERM; on Windows
// Ctrl+C and Ctrl+Break as interrupt, console close, logoff and shutdown as termination).
// Later requests have no effect of their own. Destroying the returned object releases the
// subscription.
class StopSignals {
 public:
  explicit StopSignals(base::Context ctx);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Why stop requests will not reach `ctx` (the system's default handling, which ends the
  // process at once, then stays); empty when the subscription is in place.
  const base::Error& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes to a closed pipe or socket fail with an error instead of ending the process. The error
// says why that could not be arranged.
base::Error IgnoreBrokenPipes();

}  // namespace tna::platform
