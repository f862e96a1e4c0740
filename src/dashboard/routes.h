#pragma once

#include <string_view>

#include "dashboard/http_listener.h"
#include "dashboard/snapshot.h"
#include "history/settings.h"

namespace tna::dashboard {

// Answers one dashboard request: GET (and HEAD) of exactly "/api/snapshot" gives the snapshot,
// of exactly "/metrics" the last collection's series for Prometheus, of "/api/history" the
// history (`history` null when it is off), of "/assets/…" the page's own files, of any other
// path the page; other methods are refused with 405. With `loopbackOnly`, a Host that names
// anything but this machine is refused with 403, so a web page that rebinds its own name to
// 127.0.0.1 cannot read the snapshot.
Response Route(const Request& req, const SnapshotStore& store, bool loopbackOnly,
               const history::Settings* history = nullptr);

// The Host header names a loopback address or "localhost", with or without a port; an absent
// Host counts as allowed.
bool HostAllowed(std::string_view host);

}  // namespace tna::dashboard
