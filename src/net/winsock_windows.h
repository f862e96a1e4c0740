#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

namespace tna::net {

// Starts Windows Sockets once for the process; later calls do nothing.
void EnsureSockets();

}  // namespace tna::net
